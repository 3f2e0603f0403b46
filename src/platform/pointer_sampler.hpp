#pragma once
// Where the pointer is on the desktop, read over a display connection of its own so that a
// thread can sample it without touching the shell's connection.
#include <memory>
#include <optional>

#include "core/result.hpp"

namespace tovalin::platform {

class PointerSampler {
public:
    virtual ~PointerSampler() = default;
    // The pointer on the root window in physical pixels; nullopt when it cannot be read. Called
    // from one thread only.
    virtual std::optional<std::pair<int, int>> read() = 0;
};

// The desktop's pointer (the X server's); fails when there is no X display.
Result<std::unique_ptr<PointerSampler>> open_desktop_pointer_sampler();

}  // namespace tovalin::platform
