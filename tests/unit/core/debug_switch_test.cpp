// The debug switch is read once per process, so each value runs in its own child process.
#include <gtest/gtest.h>

#include "core/log.hpp"

using namespace tovalin;

namespace {
void expect_switch(const char* value, bool on) {
    // Re-executed rather than forked, so a value read earlier in this process is not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (value)
                setenv("TOVALIN_DEBUG", value, 1);
            else
                unsetenv("TOVALIN_DEBUG");
            bool first = DebugLog::debug_enabled();
            setenv("TOVALIN_DEBUG", on ? "0" : "1", 1);  // later changes have no effect
            std::_Exit(first == on && DebugLog::debug_enabled() == on ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), on ? "debug logs enabled" : "^$")
        << (value ? value : "(unset)");
}
}  // namespace

TEST(DebugSwitch, ValuesThatTurnItOn) {
    for (const char* v : {"1", "true", "TRUE", "True", "tRuE"}) expect_switch(v, true);
}

TEST(DebugSwitch, ValuesThatLeaveItOff) {
    for (const char* v : {"yes", "0", "", " 1", "true ", "truee"}) expect_switch(v, false);
    expect_switch(nullptr, false);
}
