#pragma once
// The real GTK shell in the test's own process: one run with the application set up as the
// program does it, and helpers that drive its main loop while a check waits.
#include <functional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/config.hpp"
#include "platform/gtk/gtk_shell.hpp"

namespace tovalin::testing {

struct ShellRun {
    platform::GtkShell& shell;

    // Runs `body` as a page function in the window and waits up to 10 s for its value.
    Result<Json> call(std::string_view label, std::string body);
    // Waits until `body` returns true in the page.
    bool wait_for(std::string_view label, std::string body, int seconds = 20);
    // Runs the main loop for `ms` milliseconds.
    void pump(int ms);
    // Runs the main loop until `condition` holds or `ms` milliseconds have passed.
    bool pump_until(const std::function<bool()>& condition, int ms = 5000);
};

// Handles a page call before the dispatcher does; true when it was handled.
using InvokeIntercept = std::function<bool(App&, platform::Invocation&)>;

// Makes the shell with an application id of its own (so runs never meet through the session
// bus), runs set-up as the program does and then `checks` on the main thread; gives the exit
// code of the shell's run, 7 when the checks returned. With `commands` the pages reach the
// application's command table as in the program. `before_setup` registers what the test puts in
// place of the desktop's services (a keychain, the stand-in's origins).
int run_in_gtk_shell(ApplicationContext& context, const std::function<void(platform::GtkShell&, App&)>& checks,
                     InvokeIntercept intercept = {}, bool commands = false,
                     const std::function<void(App&)>& before_setup = {});

}  // namespace tovalin::testing
