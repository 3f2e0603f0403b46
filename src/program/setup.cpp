/*
 * Brings the back end up in a fixed order: data folder, clip recovery, database, ports, action
 * runtime, windows, tray, preferences, watchers and finally the boot pipeline. A failure in the
 * data, port, window or tray steps ends the setup with an error, while the typing and pointer
 * watchers only log theirs and the start goes on. run() hands setup_app and the reopen handler to
 * the shell's event loop, and starts crash reporting itself well before that.
 */
#include "program/setup.hpp"

#include <filesystem>

#include "action_lifecycle/commands.hpp"
#include "app/app.hpp"
#include "app/config.hpp"
#include "app/quit.hpp"
#include "app/update_gate.hpp"
#include "auth/commands.hpp"
#include "core/crash_report.hpp"
#include "core/log.hpp"
#include "core/panic.hpp"
#include "core/try.hpp"
#include "database/startup.hpp"
#include "i18n/i18n.hpp"
#include "local_clips/install.hpp"
#include "local_clips/leftovers.hpp"
#include "pet_library/catalog_actions.hpp"
#include "pet_library/pet_storage.hpp"
#include "pet_runtime/pointer_near.hpp"
#include "pet_runtime/typing_poll.hpp"
#include "preferences/preferences.hpp"
#include "preferences/startup.hpp"
#include "program/boot.hpp"
#include "program/setup_ports.hpp"
#include "program/wiring.hpp"
#include "tray/tray.hpp"
#include "window/control_panel_navigation.hpp"
#include "window/prepare.hpp"

namespace tovalin {

Status setup_app(App& app) {
    mark_trace_ready();
    setup_panic_log_hook();
    append_native_trace("[native] setup-app-enter");

    auto data_dir = app.data_dir();
    if (!data_dir) return fail("database initialization failed: {}", "no application data directory");
    std::error_code ec;
    // A folder that already exists is not an error for this call, so a set ec means the folder
    // could not be made or reached.
    std::filesystem::create_directories(*data_dir, ec);
    if (ec) return fail("database initialization failed: {}: {}", data_dir->string(), ec.message());

    // Before stored clip paths are checked, so a clip an interrupted install left aside is kept.
    restore_interrupted_clip_installs(*data_dir);
    if (auto ready = setup_database(app, *data_dir); !ready) return ready;
    app.manage(std::make_unique<CatalogActionsCache>());
    auto media_dir = app.data_dir();
    if (!media_dir) return fail("media reconciliation failed: {}", "no application data directory");
    if (auto cleaned = remove_unfinished_frame_dirs(*media_dir); !cleaned)
        return fail("media reconciliation failed: {}", cleaned.error());

    // Comes before the first app.port call, so a wiring error ends the setup before any port is
    // used here.
    if (auto wired = check_ports(app); !wired) return wired;
    app.port<UpdaterSetup>().register_updater();
    setup_auth(app);
    auto& actions = app.port<ActionRuntimeSetup>();
    // Keep this order: the states are registered before the restore, and polling, cloud tasks and
    // dispatch start only after it, so none of them begins ahead of the restored actions.
    actions.register_runtime_states();
    remove_stale_archive_work(app);
    actions.restore_action_runtime();
    actions.start_action_poller();
    actions.resume_cloud_tasks();
    actions.kick_action_dispatch();

    // The first failure stops the loop and names the window; the windows after it are not created.
    for (const auto& config : app.context().windows) {
        if (auto created = app.shell().create_window(config); !created)
            return fail("window {} creation failed: {}", config.label, created.error());
    }

    TRY(build_tray(app));

    apply_startup_preferences(app);
    prepare_windows_at_startup(app);
    if (auto typing = spawn_typing_poll_thread(app); !typing)
        debug_log("[tovalin] ", "typing companion unavailable: " + typing.error());
    if (auto near = start_pointer_near_watch(app); !near)
        debug_log("[tovalin] ", "pointer-near watch unavailable: " + near.error());
    // Options stored in the app replace the defaults, for example to supply a manual clock. They
    // are passed by value, as the pipeline runs detached and goes on after this function returns.
    const auto* boot = app.try_state<BootOptions>();
    start_boot_once(app, boot ? *boot : BootOptions{});
    return {};
}

void on_reopen_request(App& app) {
    // Read before the attempt, so the message fits the state in which the reopen began even if
    // that changes meanwhile.
    bool update_was_required = update_required(app);
    if (auto reopened = reopen_control_panel_window(app); !reopened) {
        std::string line =
            (update_was_required ? "failed to present required update: " : "failed to reopen control panel window: ") +
            reopened.error() + "\n";
        std::fputs(line.c_str(), stderr);
    }
}

// getenv gives null when the variable is unset and that null is passed on as it is, so
// start_crash_reporting has to accept it.
void start_crash_reporting_from_env() {
    start_crash_reporting(std::getenv("SENTRY_DSN"));
}

}  // namespace tovalin
