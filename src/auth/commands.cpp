#include "auth/commands.hpp"

#include "app.hpp"
#include "auth/flow.hpp"
#include "auth/session.hpp"
#include "auth/web_api.hpp"
#include "debug_log.hpp"
#include "dispatcher.hpp"
#include "platform/secret_store.hpp"
#include "web_api/service_origins.hpp"

namespace tovalin {

namespace {

CommandResult get_account_state(CommandCall& call) {
    return write_auth_snapshot_json(auth_controller(call.app).auth_snapshot());
}

CommandResult cancel_account_login(CommandCall& call) {
    debug_eprint("cancel_account_login");
    auto& auth = auth_controller(call.app);
    advance_account_generation(call.app, auth);
    auth.cancel_active_login();
    set_auth_snapshot(call.app, auth, AuthSnapshot::signed_out());
    return Json(nullptr);
}

asio::awaitable<CommandResult> start_account_login_command(CommandCall call) {
    co_return to_reply(co_await start_account_login(call.app));
}

asio::awaitable<CommandResult> sign_out_account_command(CommandCall call) {
    co_await sign_out_account(call.app);
    co_return Json(nullptr);
}

}  // namespace

void register_auth_commands(App& app) {
    // The first registration wins, so a test's store stays in place.
    app.manage<platform::SecretStore>(platform::make_libsecret_store());
    auto& commands = app.commands();
    commands.register_sync("get_account_state", get_account_state);
    commands.register_sync("cancel_account_login", cancel_account_login);
    commands.register_task("start_account_login", start_account_login_command);
    commands.register_task("sign_out_account", sign_out_account_command);
}

void setup_auth(App& app) {
    debug_eprint(fmt::format("init web_api_base={}", app_service_origins(app).web_api));
    app.manage<platform::SecretStore>(platform::make_libsecret_store());
    manage_auth_controller(app, std::make_unique<AuthController>());
    app.runtime().spawn(restore_session_at_startup(app));
}

}  // namespace tovalin
