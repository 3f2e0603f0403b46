#pragma once
// Where the pointer is over a window of ours, read over a display connection of its own so that
// a thread can sample it without touching the shell's connection.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/result.hpp"

namespace tovalin::platform {

// One reading, in physical pixels: the pointer relative to the window's top left corner, and
// the window's size.
struct PointerInWindow {
    int x = 0, y = 0;
    int width = 0, height = 0;
    bool operator==(const PointerInWindow&) const = default;
};

class PointerSampler {
public:
    virtual ~PointerSampler() = default;
    // The pointer over the window with this native id (`WindowSystem::native_window_id`);
    // nullopt when it cannot be read (the pointer is on another screen, the window is gone).
    // Called from one thread only.
    virtual std::optional<PointerInWindow> read(std::uint64_t window) = 0;
    // Blocks until the pointer may have moved since the last reading, for at most `at_most`, or
    // until `interrupt`. The X sampler without XInput 2 waits one 40 ms period; this default
    // returns at once.
    virtual void wait_for_motion(std::chrono::milliseconds at_most) { (void)at_most; }
    // Ends a `wait_for_motion` in progress, or the next one; from any thread.
    virtual void interrupt() {}
};

// The desktop's pointer (the X server's); fails when there is no X display. With XInput 2 it
// waits for the raw motion of any pointer device.
Result<std::unique_ptr<PointerSampler>> open_desktop_pointer_sampler();

}  // namespace tovalin::platform
