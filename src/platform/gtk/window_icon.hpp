#pragma once
// The icon every window shows that sets none of its own.
#include "platform/screen_capture.hpp"

namespace tovalin::platform {

// Makes `icon` (straight RGBA) the default of every window, those already made included. An
// empty or malformed image changes nothing.
void set_default_window_icon(const RgbaImage& icon);

}  // namespace tovalin::platform
