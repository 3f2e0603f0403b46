// Under Xvfb: the desktop pointer sampler reads the pointer over a window, and its wait for the
// pointer to move ends with a move of the pointer, a move of the window, or an interrupt.
#include <X11/Xlib.h>
#undef Status
#undef None
#undef Bool
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/pointer_sampler.hpp"
#include "support/x11_windows.hpp"

namespace tovalin::test {
namespace {

using namespace std::chrono_literals;

// A plain mapped window on a connection of its own, standing in for the pet window.
struct PlainWindow {
    Display* display = XOpenDisplay(nullptr);
    Window id = 0;
    PlainWindow() {
        if (!display) return;
        id = XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 200, 250, 220, 0, 0, 0);
        XMapWindow(display, id);
        XSync(display, False);
    }
    ~PlainWindow() {
        if (!display) return;
        XDestroyWindow(display, id);
        XCloseDisplay(display);
    }
};

// Reads until the reading is `want` (the X server applies a move a moment after it is sent).
std::optional<platform::PointerInWindow> read_until(platform::PointerSampler& s, std::uint64_t window,
                                                    platform::PointerInWindow want) {
    auto r = s.read(window);
    for (int i = 0; i < 200 && r != want; ++i) {
        std::this_thread::sleep_for(10ms);
        r = s.read(window);
    }
    return r;
}

TEST(DesktopPointerSampler, ReadsOverTheWindowAndWaitsForAMoveOfThePointerOrTheWindow) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    PlainWindow window;
    ASSERT_NE(window.id, 0u);
    auto opened = platform::open_desktop_pointer_sampler();
    ASSERT_TRUE(opened) << opened.error();
    auto& sampler = **opened;

    ASSERT_TRUE(tovalin::testing::x_move_pointer(150, 260));
    EXPECT_EQ(read_until(sampler, window.id, {50, 60, 250, 220}), (platform::PointerInWindow{50, 60, 250, 220}));

    // The pointer moves: the wait ends.
    std::thread pointer_wait([&] { sampler.wait_for_motion(1h); });
    ASSERT_TRUE(tovalin::testing::x_move_pointer(400, 300));
    pointer_wait.join();
    EXPECT_EQ(read_until(sampler, window.id, {300, 100, 250, 220}), (platform::PointerInWindow{300, 100, 250, 220}));

    // The window moves under the still pointer: the wait ends too. (A reading takes in what the
    // connection holds, so the wait starts with nothing left over from the move before.)
    (void)sampler.read(window.id);
    std::thread window_wait([&] { sampler.wait_for_motion(1h); });
    XMoveWindow(window.display, window.id, 300, 200);
    XSync(window.display, False);
    window_wait.join();
    EXPECT_EQ(read_until(sampler, window.id, {100, 100, 250, 220}), (platform::PointerInWindow{100, 100, 250, 220}));

    // Nothing moves: an interrupt ends the wait (the watch stopping).
    (void)sampler.read(window.id);
    std::thread stopped_wait([&] { sampler.wait_for_motion(1h); });
    sampler.interrupt();
    stopped_wait.join();
}

}  // namespace
}  // namespace tovalin::test
