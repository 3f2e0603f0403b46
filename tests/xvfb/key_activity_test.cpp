// Under Xvfb: key presses sent with xdotool are counted by the desktop counter and become
// capped "typing-pulse" events for the pet window.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app.hpp"
#include "app_config.hpp"
#include "pet_runtime/typing_poll.hpp"
#include "platform/key_activity.hpp"
#include "platform/memory/memory_shell.hpp"

namespace tovalin::test {
namespace {

std::uint32_t read_until(platform::KeyActivityCounter& counter, std::uint32_t at_least) {
    std::uint32_t n = counter.read();
    for (int i = 0; i < 200 && n < at_least; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = counter.read();
    }
    return n;
}

TEST(DesktopKeyActivity, CountsKeyPressesAndFeedsCappedPulses) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    auto counter = platform::open_desktop_key_activity_counter();
    ASSERT_TRUE(counter) << counter.error();
    auto& c = **counter;
    std::uint32_t start = c.read();
    ASSERT_EQ(std::system("xdotool key a b c"), 0);
    EXPECT_EQ(read_until(c, start + 3), start + 3);

    platform::MemoryShell shell;
    Runtime runtime(1, 1);
    auto context = make_application_context();
    App app(shell, runtime, context);
    TypingPoll poll(app, c);
    ASSERT_EQ(std::system("xdotool key x"), 0);
    read_until(c, start + 4);
    EXPECT_EQ(poll.sample(), 1u);
    ASSERT_EQ(std::system("xdotool key q w e r t y u i"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(poll.sample(), 3u);  // eight presses in one sample: three pulses
    auto events = shell.events();
    ASSERT_EQ(events.size(), 4u);
    for (const auto& e : events) {
        EXPECT_EQ(e.name, "typing-pulse");
        EXPECT_EQ(e.target, "pet");
    }
    runtime.stop();
}

}  // namespace
}  // namespace tovalin::test
