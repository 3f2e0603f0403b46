#pragma once
// What the preferences ask of the screen capture: to register the stored global shortcut.
#include <string_view>

#include "core/result.hpp"

namespace tovalin {

class ScreenshotShortcut {
public:
    virtual ~ScreenshotShortcut() = default;
    virtual Status register_accelerator(std::string_view accelerator) = 0;
};

}  // namespace tovalin
