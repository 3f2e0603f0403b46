#pragma once
// Grabbing the desktop's pixels: whether this process may, and one rectangle of the screen as
// 8-bit RGBA rows from the top.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/result.hpp"
#include "platform/window_system.hpp"

namespace tovalin::platform {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width × height × 4, straight alpha
};

class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
    // Whether the process may read the screen now; `request_access` asks the user when the
    // system has such a question, and `open_access_settings` shows where it is granted.
    virtual bool has_access() = 0;
    virtual bool request_access() = 0;
    virtual void open_access_settings() = 0;
    // The rectangle in physical desktop pixels, at its native size. Any thread.
    virtual Result<RgbaImage> grab(const Rect& physical) = 0;
};

// The X server's root window over a connection of each grab's own: XShm when the server offers
// it, else XGetImage. Refuses under XWayland, whose root window lacks the Wayland windows.
enum class X11GrabMethod { Auto, Shm, GetImage };
std::unique_ptr<ScreenCapture> make_x11_screen_capture(X11GrabMethod method = X11GrabMethod::Auto);

}  // namespace tovalin::platform
