// Window operations belong to the main thread: the in-memory window system ends the process
// on a call from another thread (with the operation named in the panic text), as the real one
// does before GTK is touched, so tests catch a command that forgets to post.
#include <gtest/gtest.h>

#include <thread>

#include "platform/memory/memory_shell.hpp"

using namespace tovalin;
using namespace tovalin::platform;

namespace {

template <class F>
void from_worker(F&& f) {
    std::thread worker(std::forward<F>(f));
    worker.join();
}

}  // namespace

TEST(MainThread, WindowOperationsOnTheMainThreadRun) {
    MemoryShell shell;
    ASSERT_TRUE(shell.create_window({.label = "pet", .width = 10, .height = 10}));
    EXPECT_TRUE(shell.windows().show("pet"));
    EXPECT_TRUE(shell.windows().exists("pet"));
    EXPECT_EQ(shell.windows().monitors().size(), 1u);
}

TEST(MainThreadDeathTest, WindowOperationsFromAnotherThreadPanic) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MemoryShell shell;
    ASSERT_TRUE(shell.create_window({.label = "pet", .width = 10, .height = 10}));
    auto& ws = shell.windows();
    // One labelled operation, one read without a label, one that only asks whether a window exists.
    EXPECT_DEATH(from_worker([&] { (void)ws.show("pet"); }), "window operation show called off the main thread");
    EXPECT_DEATH(from_worker([&] { (void)ws.cursor_position(); }),
                 "window operation cursor_position called off the main thread");
    EXPECT_DEATH(from_worker([&] { (void)ws.exists("pet"); }), "window operation exists called off the main thread");
}
