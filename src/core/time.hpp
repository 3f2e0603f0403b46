#pragma once
#include <chrono>
#include <cstdint>
#include <functional>

namespace tovalin {

// Wall-clock milliseconds since the Unix epoch; a clock set before the epoch gives 0.
inline std::int64_t now_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : ms;
}

// A monotonic clock to read; empty or steady_clock::now in the program, a manual clock in tests.
// It does not advance while the machine sleeps.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

}  // namespace tovalin
