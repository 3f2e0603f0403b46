#pragma once
// A running count of key presses anywhere on the desktop. Only the count is kept: which key
// was pressed is never looked at.
#include <cstdint>
#include <memory>

#include "core/result.hpp"

namespace tovalin::platform {

class KeyActivityCounter {
public:
    virtual ~KeyActivityCounter() = default;
    // Key presses seen so far, wrapping at 2^32. Called from one thread only.
    virtual std::uint32_t read() = 0;
    // Blocks until a key press may have come in since the last read (at once when one has).
    // A counter that cannot wait returns at once.
    virtual void wait_for_activity() {}
};

// The desktop's counter (XInput2 raw key presses on the root window, over a connection of
// its own); fails when there is no X display or no XInput 2.
Result<std::unique_ptr<KeyActivityCounter>> open_desktop_key_activity_counter();

}  // namespace tovalin::platform
