/*
 * Runs the real GTK shell inside a test and lets checks wait without freezing it. The checks are
 * called on the thread that owns the main loop, so while one waits nothing else turns that loop;
 * each helper therefore iterates the default GLib context itself until its result or deadline
 * arrives. A run builds the shell, the runtime and the app in that order, sets the app up inside
 * the shell's start callback, runs the checks there and then asks the shell to exit.
 */
#include "support/gtk_shell_run.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "core/runtime.hpp"
#include "program/assemble.hpp"
#include "program/bridge/dispatcher.hpp"
#include "program/config.hpp"
#include "program/setup.hpp"

namespace tovalin::testing {

namespace {
// Handles the events that are ready and returns without blocking once none is left.
void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}
}  // namespace

Result<Json> ShellRun::call(std::string_view label, std::string body) {
    std::optional<Result<Json>> out;
    shell.call_page_function(label, body, [&](Result<Json> r) { out = std::move(r); });
    auto deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!out && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    if (!out) return fail("timed out");
    return std::move(*out);
}

// An error from the page, such as a script run before the page has loaded, counts as "not yet", as
// does any value other than true. The deadline is tested before each try, so a call already begun
// may finish after it.
bool ShellRun::wait_for(std::string_view label, std::string body, int seconds) {
    auto deadline = g_get_monotonic_time() + seconds * G_USEC_PER_SEC;
    while (g_get_monotonic_time() < deadline) {
        auto r = call(label, body);
        if (r && *r == Json(true)) return true;
        g_usleep(50'000);
        drain();
    }
    return false;
}

void ShellRun::pump(int ms) {
    auto deadline = g_get_monotonic_time() + ms * 1000;
    while (g_get_monotonic_time() < deadline) {
        drain();
        g_usleep(10'000);
    }
}

bool ShellRun::pump_until(const std::function<bool()>& condition, int ms) {
    auto deadline = g_get_monotonic_time() + ms * 1000;
    while (true) {
        // Events are handled and the condition tested before the deadline, so even with ms 0 the
        // condition gets one try.
        drain();
        if (condition()) return true;
        if (g_get_monotonic_time() >= deadline) return false;
        g_usleep(20'000);
    }
}

int run_in_gtk_shell(ApplicationContext& context, const std::function<void(platform::GtkShell&, App&)>& checks,
                     InvokeIntercept intercept, bool commands, const std::function<void(App&)>& before_setup) {
    // This changes the caller's context and must come before make_shell_config reads it. A second
    // run with the same context appends the suffix again.
    context.package.identifier += ".test" + std::to_string(getpid());
    platform::GtkShell shell(make_shell_config(context), {});
    if (!shell.register_instance()) {
        ADD_FAILURE() << "the shell could not register its application id";
        return -1;
    }
    Runtime runtime(2, 2);
    App app(shell, runtime, context);
    assemble_app(app, {.commands = commands});
    // Runs after assembly but before setup_app, so set-up already finds what the test put in
    // place.
    if (before_setup) before_setup(app);
    shell.set_invoke_handler([&](platform::Invocation&& inv) {
        // The intercept sees the invocation by reference; if it returns false it must leave it
        // intact, since the dispatcher then takes it over.
        if (intercept && intercept(app, inv)) return true;
        return dispatch_invoke(app, std::move(inv));
    });
    int code = shell.run(
        [&]() -> Status {
            // A failed set-up returns before the checks and before exit(7), which is how a caller
            // tells it from a completed run.
            if (auto s = setup_app(app); !s) return s;
            checks(shell, app);
            shell.exit(7);
            return {};
        },
        [] {});
    // The workers are stopped while app and shell still exist; both are destroyed only when this
    // function returns.
    runtime.stop();
    return code;
}

}  // namespace tovalin::testing
