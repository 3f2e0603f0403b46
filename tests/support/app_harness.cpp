/*
 * Assembles the application on the in-memory shell and lets a test call commands synchronously.
 * call() hands the command to the shell, then alternates between checking for the answer and
 * draining this thread's work.
 */
#include "support/app_harness.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>

#include "app/assemble.hpp"
#include "app/bridge/dispatcher.hpp"

namespace tovalin::testing {

AppHarness::AppHarness() : context(make_application_context()), runtime(2, 2), app(shell, runtime, context) {
    assemble_app(app, {.commands = false});
}

AppHarness::~AppHarness() {
    shell.end_loop();
    runtime.stop();
}

void AppHarness::create_windows() {
    for (const auto& config : context.windows) {
        auto created = shell.create_window(config);
        if (!created) ADD_FAILURE() << created.error();
    }
}

Reply AppHarness::call(std::string_view command, Json args, std::string_view window) {
    // Shared with the callback, so an answer that arrives after call() has given up still finds a
    // live promise.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    shell.invoke(std::string(window), std::string(command), std::move(args), [promise](bool ok, Json value) {
        promise->set_value({ok, std::move(value)});
    });
    // Task commands answer from a worker; their window work is posted to this thread.
    for (int i = 0; i < 1000; ++i) {
        // Only polls: blocking here would stop the drain below, and a command waiting for its
        // window work would never answer.
        if (future.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) return future.get();
        shell.drain(10);
    }
    ADD_FAILURE() << "no answer to " << command;
    return {false, Json("no answer")};
}

}  // namespace tovalin::testing
