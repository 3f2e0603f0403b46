// Under Xvfb: key presses sent with xdotool are counted by the desktop counter and become
// capped "typing-pulse" events for the pet window.
#include "platform/key_activity.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/app.hpp"
#include "core/runtime.hpp"
#include "pet_runtime/typing_poll.hpp"
#include "platform/memory/memory_shell.hpp"
#include "program/config.hpp"
#include "support/gtk_shell_run.hpp"
#include "support/temp_home.hpp"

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
    read_until(c, start + 12);
    EXPECT_EQ(poll.sample(), 3u);  // eight presses in one sample: three pulses
    auto events = shell.events();
    ASSERT_EQ(events.size(), 4u);
    for (const auto& e : events) {
        EXPECT_EQ(e.name, "typing-pulse");
        EXPECT_EQ(e.target, "pet");
    }
    runtime.stop();
}

// The typing thread sleeps between bursts of typing: the wait ends with the next press, and a
// press already in makes it return at once.
TEST(DesktopKeyActivity, WaitingEndsWithTheNextKeyPress) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    auto counter = platform::open_desktop_key_activity_counter();
    ASSERT_TRUE(counter) << counter.error();
    auto& c = **counter;
    std::uint32_t start = c.read();
    std::thread waiter([&c] { c.wait_for_activity(); });
    ASSERT_EQ(std::system("xdotool key z"), 0);
    waiter.join();
    EXPECT_EQ(read_until(c, start + 1), start + 1);

    ASSERT_EQ(std::system("xdotool key y"), 0);
    std::thread again([&c] { c.wait_for_activity(); });
    again.join();
    EXPECT_EQ(read_until(c, start + 2), start + 2);
}

// The real application: the typing thread started by set-up feeds the pet page, and only it.
TEST(DesktopKeyActivity, KeyPressesReachThePetPageAsTypingPulses) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    tovalin::testing::TempHome home;
    auto context = make_application_context();
    int code = tovalin::testing::run_in_gtk_shell(context, [](platform::GtkShell& shell, App&) {
        tovalin::testing::ShellRun run{shell};
        const char* ready = "return document.readyState === 'complete' && !!window.__TOVALIN_IPC__;";
        const char* listen =
            "window.__pulses = 0; await window.__TOVALIN_IPC__.listen('typing-pulse', () => window.__pulses++); "
            "return true;";
        for (const char* label : {"pet", "control-panel"}) {
            ASSERT_TRUE(run.wait_for(label, ready));
            ASSERT_TRUE(run.call(label, listen));
        }
        ASSERT_EQ(std::system("xdotool key --delay 40 a s d f"), 0);
        EXPECT_TRUE(run.wait_for("pet", "return window.__pulses >= 4;", 10));
        run.pump(300);
        EXPECT_EQ(run.call("pet", "return window.__pulses;").value(), Json(4));
        EXPECT_EQ(run.call("control-panel", "return window.__pulses;").value(), Json(0));
    });
    EXPECT_EQ(code, 7);
}

}  // namespace
}  // namespace tovalin::test
