/*
 * Binds the page's update commands to the check and install routines and turns the resulting
 * update state into JSON for the reply. Checks and installs run as coroutine tasks, since they
 * wait on the network; the other handlers answer at once.
 */
#include "updates/commands.hpp"

#include "app/app.hpp"
#include "app/quit.hpp"
#include "updates/feed.hpp"
#include "updates/install.hpp"
#include "updates/state.hpp"

namespace tovalin {

void declare_updates_commands(CommandSet& set) {
    set.task("check_app_update", {}, [](CommandCall call) -> asio::awaitable<CommandResult> {
        co_return to_reply(co_await check_for_app_update(call.app, true), app_update_state_json);
    });
    // `false` keeps a failed reading of the offer quiet: unless an update is required, the
    // published state returns to "idle", though the caller still gets the failure.
    set.task("check_app_update_background", {}, [](CommandCall call) -> asio::awaitable<CommandResult> {
        co_return to_reply(co_await check_for_app_update(call.app, false), app_update_state_json);
    });
    set.main("get_app_update_state", {}, [](CommandCall& call) -> CommandResult {
        return app_update_state_json(app_update_state_snapshot(call.app));
    });
    set.task("run_app_update", {}, [](CommandCall call) -> asio::awaitable<CommandResult> {
        co_return to_reply(co_await install_app_update(call.app), app_update_state_json);
    });
    set.main("exit_app_for_update", {}, [](CommandCall& call) -> CommandResult {
        exit_app(call.app);
        return Json(nullptr);
    });
    set.main("dismiss_dev_update_simulation", {}, [](CommandCall&) -> CommandResult {
        return command_error("Dev update simulation dismiss is only available in debug builds.");
    });
}

}  // namespace tovalin
