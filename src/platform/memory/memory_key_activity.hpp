#pragma once
// In-memory key-activity counter for tests: the test sets or advances the count.
#include <atomic>

#include "platform/key_activity.hpp"

namespace tovalin::platform {

class MemoryKeyActivityCounter : public KeyActivityCounter {
public:
    std::atomic<std::uint32_t> count{0};
    std::uint32_t read() override { return count.load(); }
    void press(std::uint32_t n = 1) { count.fetch_add(n); }
};

}  // namespace tovalin::platform
