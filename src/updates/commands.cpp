#include "updates/commands.hpp"

#include "app.hpp"
#include "core/runtime.hpp"
#include "dispatcher.hpp"
#include "lifecycle.hpp"
#include "updates/feed.hpp"
#include "updates/install.hpp"
#include "updates/state.hpp"
#include "window/hooks.hpp"

namespace tovalin {

namespace {

CommandResult respond_app_update_state(Result<AppUpdateState> result) {
    if (!result) return command_error(std::move(result).error());
    return app_update_state_json(*result);
}

}  // namespace

void register_update_commands(App& app) {
    auto& registry = app.commands();
    registry.register_task("check_app_update", [](CommandCall call) -> asio::awaitable<CommandResult> {
        co_return respond_app_update_state(co_await check_for_app_update(call.app, true));
    });
    registry.register_task("check_app_update_background", [](CommandCall call) -> asio::awaitable<CommandResult> {
        co_return respond_app_update_state(co_await check_for_app_update(call.app, false));
    });
    registry.register_sync("get_app_update_state", [](CommandCall& call) -> CommandResult {
        return app_update_state_json(app_update_state_snapshot(call.app));
    });
    registry.register_task("run_app_update", [](CommandCall call) -> asio::awaitable<CommandResult> {
        co_return respond_app_update_state(co_await install_app_update(call.app));
    });
    registry.register_sync("exit_app_for_update", [](CommandCall& call) -> CommandResult {
        exit_app(call.app);
        return Json(nullptr);
    });
    registry.register_sync("dismiss_dev_update_simulation", [](CommandCall&) -> CommandResult {
        return command_error("Dev update simulation dismiss is only available in debug builds.");
    });
}

void setup_updates(App& app) {
    app.manage(std::make_unique<UpdateConfig>(compiled_update_config(app)));
    auto& updater = register_app_updater(app);
    (void)update_install_hooks(app);
    window_hooks(app).update_required = [&updater] { return updater.update_required.load(); };
}

void spawn_startup_update_check(App& app) {
    app.runtime().spawn([&app]() -> asio::awaitable<void> { (void)co_await check_for_app_update(app, false); });
}

}  // namespace tovalin
