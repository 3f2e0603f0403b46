// The tray's quit item in the real application (GTK shell, real windows and pages, real
// tray): the process exits with code 0 whether or not the pet page answers. The host's tray
// menu cannot be clicked under Xvfb (no status-notifier host), so the test calls the same
// handler the menu item is connected to, on the main thread of the running application.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "app/app.hpp"
#include "core/runtime.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "program/assemble.hpp"
#include "program/bridge/dispatcher.hpp"
#include "program/config.hpp"
#include "program/setup.hpp"
#include "support/app_harness.hpp"
#include "tray/tray.hpp"

namespace tovalin {
namespace {

// Assembles the application as run() does, chooses "quit" once set-up is done, and, when
// `page_answers`, then calls finish_pet_exit as the pet page would. Ends the process with
// the event loop's exit code.
[[noreturn]] void run_and_quit(bool page_answers) {
    testing::TempHome home;
    static const ApplicationContext context = make_application_context();
    static platform::GtkShell shell(make_shell_config(context), {});
    if (!shell.register_instance()) std::_Exit(90);
    static Runtime runtime;
    static App app(shell, runtime, context);
    assemble_app(app);
    int code = shell.run(
        [page_answers]() -> Status {
            auto status = setup_app(app);
            if (!status) return status;
            app.shell().post([page_answers] {
                on_tray_menu_event(app, "quit");
                if (!page_answers) return;
                platform::Invocation inv;
                inv.command = "finish_pet_exit";
                inv.window_label = inv.webview_label = "pet";
                inv.resolver = [](bool, Json) {};
                dispatch_invoke(app, std::move(inv));
            });
            return {};
        },
        [] {});
    std::fflush(nullptr);
    std::_Exit(code);
}

TEST(QuitDeathTest, ExitsWithZeroWhenThePetPageAnswers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_and_quit(true), ::testing::ExitedWithCode(0), "");
}

TEST(QuitDeathTest, ExitsWithZeroWhenThePetPageNeverAnswers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_and_quit(false), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tovalin
