/*
 * Checks App on a real Runtime and the in-memory shell: state kept by type, and closures sent to
 * the main thread. The first object managed for a type stays, and asking for a type that was not
 * managed ends the process. The thread running the test plays the main thread, so it has to drain
 * the shell before another thread's closure can run. Once the loop has ended, pending and later
 * closures come back as errors.
 */
#include "app/app.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/runtime.hpp"
#include "platform/memory/memory_shell.hpp"
#include "program/config.hpp"

using namespace tovalin;

namespace {
struct Counter {
    int value = 0;
};
}  // namespace

TEST(App, ManagedStatesFirstRegistrationWins) {
    platform::MemoryShell shell;
    Runtime runtime(1, 1);
    auto context = make_application_context();
    App app(shell, runtime, context);
    EXPECT_EQ(app.try_state<Counter>(), nullptr);
    app.manage(std::make_unique<Counter>(Counter{1}));
    auto& kept = app.manage(std::make_unique<Counter>(Counter{2}));
    EXPECT_EQ(kept.value, 1);
    EXPECT_EQ(app.state<Counter>().value, 1);
}

TEST(App, MissingStateIsABrokenInvariant) {
    EXPECT_EXIT(
        {
            platform::MemoryShell shell;
            Runtime runtime(1, 1);
            auto context = make_application_context();
            App app(shell, runtime, context);
            app.state<Counter>();
        },
        ::testing::ExitedWithCode(101), "state\\(\\) called before manage\\(\\) for .*Counter");
}

TEST(App, RunOnMainHopsAndFailsOnceTheLoopHasEnded) {
    platform::MemoryShell shell;
    Runtime runtime(1, 1);
    auto context = make_application_context();
    App app(shell, runtime, context);

    // On the main thread it runs inline.
    EXPECT_EQ(app.run_on_main([] { return 5; }).value(), 5);

    // From another thread it waits for the main thread to run it.
    auto main_id = std::this_thread::get_id();
    // The worker blocks until the main thread runs its closure, so this thread must keep draining
    // while it polls. Calling get() straight away would leave both threads waiting for each other.
    auto answer = std::async(std::launch::async,
                             [&] { return app.run_on_main([&] { return std::this_thread::get_id() == main_id; }); });
    while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) shell.drain(20);
    EXPECT_TRUE(answer.get().value());

    // Work still queued when the loop ends is dropped: its waiter gets an error, not a hang.
    auto waiting = std::async(std::launch::async, [&] { return app.run_on_main([] { return 1; }); });
    // The pause gives the worker time to queue its closure, so that end_loop finds it pending. The
    // call after it covers the other order, where the loop has already ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shell.end_loop();
    auto late = waiting.get();
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error(), "event loop has ended");
    auto after = std::async(std::launch::async, [&] { return app.run_on_main([] { return 1; }); }).get();
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error(), "event loop has ended");
}
