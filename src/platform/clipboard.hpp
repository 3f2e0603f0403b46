#pragma once
// The desktop clipboard, as far as images go.
#include <memory>

#include "core/result.hpp"
#include "platform/screen_capture.hpp"

namespace tovalin::platform {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Main thread. The clipboard offers the image for as long as the process owns it.
    virtual Status set_image(const RgbaImage& image) = 0;
};

// GTK's CLIPBOARD selection; what it still owns at quit is handed to the clipboard manager.
std::unique_ptr<Clipboard> make_gtk_clipboard();

}  // namespace tovalin::platform
