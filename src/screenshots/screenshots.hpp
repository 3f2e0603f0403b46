#pragma once
// Screenshots: the capture of the display under the pet, the overlay's finish (copy, save,
// pin, cancel), the pinned picture, the global shortcut, and the pet's announcements.
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/accelerator.hpp"
#include "platform/window_system.hpp"
#include "preferences/screenshot_shortcut.hpp"

namespace tovalin {

class App;
namespace platform {
class ScreenCapture;
class GlobalShortcuts;
class Clipboard;
}  // namespace platform

struct ScreenshotPayload {
    std::string image_data_url;
    double scale_factor = 1.0;
    bool operator==(const ScreenshotPayload&) const = default;
};
// {"imageDataUrl", "scaleFactor"}, in that order.
Json screenshot_payload_json(const ScreenshotPayload& payload);

class PayloadSlot {
public:
    void store(ScreenshotPayload payload);
    std::optional<ScreenshotPayload> take();
    std::optional<ScreenshotPayload> peek() const;

private:
    mutable std::mutex m_mutex;
    std::optional<ScreenshotPayload> m_payload;
};

// The per-application cell: the in-progress flag, the two payload slots and the record of the
// registered shortcut.
struct ScreenshotState {
    std::atomic<bool> in_progress{false};
    PayloadSlot capture;
    PayloadSlot pin;
    std::mutex shortcut_mutex;
    std::optional<platform::Accelerator> shortcut;
    // The pause that lets the hidden menu leave the screen before the grab.
    std::chrono::milliseconds settle_pause{150};
};
ScreenshotState& screenshot_state(App& app);

inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

// ---- the pure rules ----

// x, y rounded half away from zero and saturated to 32 bits; NaN gives 0.
std::int32_t saturating_round_i32(double v);
// The display whose bounds in points (pixels ÷ scale) contain the point; else the primary one.
std::optional<platform::Monitor> display_under_point(std::span<const platform::Monitor> monitors,
                                                     const std::optional<platform::Monitor>& primary, std::int32_t x,
                                                     std::int32_t y);
// Image pixels per point; a display width under 2 points counts as 1.
double capture_scale_factor(std::uint32_t image_width, double display_width_points);
// The overlay's logical frame from the display's bounds in points: position truncated and
// saturated to 32-bit signed, size truncated and clamped to 32-bit unsigned.
platform::Rect overlay_frame(const platform::Rect& display_points);

struct PixelRect {
    double x = 0, y = 0, width = 0, height = 0;
};
// The pin window's logical frame for a selection (image pixels) captured at scale `s` on an
// overlay at physical (px, py) with physical size (w, h) and scale `t`.
platform::Rect pin_frame(double s, double t, double px, double py, double w, double h,
                         const std::optional<PixelRect>& selection);

// The given name when it has a non-white-space character, else the localized fallback.
std::string screenshot_file_name(const App& app, std::string_view locale, const std::optional<std::string>& name);
// "data:image/png;base64," + strict Base64 → the bytes.
Result<std::string> decode_png_data_url(const App& app, std::string_view locale, std::string_view url);

// ---- operations ----

// Emits "pet-speak" with the text when a window "pet" exists.
void emit_pet_speak(App& app, std::string_view text);

asio::awaitable<Status> take_screenshot(App& app);
// The blocking half of a capture; only take_screenshot runs it.
Status capture_screen_for_selection(App& app);

struct FinishScreenshotInput {
    std::string action;
    std::optional<std::string> image_data_url;
    std::optional<PixelRect> selection;
    std::optional<std::string> file_name;
};
Result<FinishScreenshotInput> decode_finish_input(const Json& input);
asio::awaitable<Status> finish_screenshot(App& app, FinishScreenshotInput input);

Json get_screenshot_payload(App& app, std::string_view window_label);
Status screenshot_ready(App& app, std::string_view window_label);
Status close_pinned_screenshot(App& app);

// Makes the accelerator the one screenshot shortcut (main thread).
Status register_screenshot_shortcut(App& app, std::string_view accelerator);

// Makes the accelerator the one screenshot shortcut (main thread); the preferences' port.
std::unique_ptr<ScreenshotShortcut> make_screenshot_shortcut(App& app);

// The desktop facilities: the real ones, made on first use, unless a test put its own first.
platform::ScreenCapture& screen_capture(App& app);
platform::GlobalShortcuts& global_shortcuts(App& app);
platform::Clipboard& clipboard(App& app);

}  // namespace tovalin
