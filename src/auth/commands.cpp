/*
 * Connects the account commands of the pages to the session, account data and premium pack code,
 * and sets up the auth state they share. The handlers hold little logic: they read the optional
 * arguments, call one function and turn its result into JSON or a command error. Quick handlers
 * are plain functions registered with `main`, while those that wait on other work are coroutines
 * registered with `task`.
 */
#include "auth/commands.hpp"

#include "app/app.hpp"
#include "auth/account_api.hpp"
#include "auth/account_data.hpp"
#include "auth/flow.hpp"
#include "auth/premium_pack.hpp"
#include "auth/session.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "platform/secret_store.hpp"
#include "web_api/service_origins.hpp"

namespace tovalin {

namespace {

CommandResult get_account_state(CommandCall& call) {
    return write_auth_snapshot_json(auth_controller(call.app).auth_snapshot());
}

// The generation advances first, so work begun under the old one no longer counts as current when
// it finishes. Only then is the login cancelled and the signed-out state published, whatever the
// state was before.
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

// Replies null in every case, as sign_out_account reports no failure.
asio::awaitable<CommandResult> sign_out_account_command(CommandCall call) {
    co_await sign_out_account(call.app);
    co_return Json(nullptr);
}

// A missing forceRefresh means false, so the cache may answer. An HTTP error status such as 500 is
// still a successful reply here, with the text in its "error" member; only a failed Result becomes
// a command error.
asio::awaitable<CommandResult> get_account_credits(CommandCall call) {
    auto credits = co_await load_account_credits(call.app, call.args.opt_boolean("forceRefresh").value_or(false));
    if (!credits) co_return command_error(std::move(credits).error());
    co_return account_credits_json(*credits);
}

asio::awaitable<CommandResult> get_account_entitlements(CommandCall call) {
    auto entitlements =
        co_await load_account_entitlements(call.app, call.args.opt_boolean("forceRefresh").value_or(false));
    if (!entitlements) co_return command_error(std::move(entitlements).error());
    co_return account_entitlements_json(*entitlements);
}

asio::awaitable<CommandResult> get_premium_pack_plan_command(CommandCall call) {
    auto plan = co_await get_premium_pack_plan(call.app);
    if (!plan) co_return command_error(std::move(plan).error());
    co_return premium_pack_plan_json(*plan);
}

asio::awaitable<CommandResult> create_premium_pack_checkout_command(CommandCall call) {
    PremiumCheckoutRequest request{call.args.opt_text("petId"), call.args.opt_text("petName"),
                                   call.args.opt_count("premiumPetCount")};
    auto url = co_await create_premium_pack_checkout(call.app, std::move(request));
    if (!url) co_return command_error(std::move(url).error());
    co_return Json{{"url", *url}};
}

}  // namespace

// The argument names must match the strings the handlers read, so a rename has to be made in both
// places.
void declare_auth_commands(CommandSet& set) {
    set.main("get_account_state", {}, get_account_state);
    set.task("start_account_login", {}, start_account_login_command);
    set.main("cancel_account_login", {}, cancel_account_login);
    set.task("sign_out_account", {}, sign_out_account_command);
    set.task("get_account_credits", {{"forceRefresh", ArgKind::OptBool}}, get_account_credits);
    set.task("get_account_entitlements", {{"forceRefresh", ArgKind::OptBool}}, get_account_entitlements);
    set.task("get_premium_pack_plan", {}, get_premium_pack_plan_command);
    set.task("create_premium_pack_checkout",
             {{"petId", ArgKind::OptText}, {"petName", ArgKind::OptText}, {"premiumPetCount", ArgKind::OptCount}},
             create_premium_pack_checkout_command);
}

// The handlers reach the session through auth_controller(app), so this has to run before the first
// command does.
void setup_auth(App& app) {
    debug_eprint(fmt::format("init web_api_base={}", app_service_origins(app).web_api));
    app.manage<platform::SecretStore>(platform::make_libsecret_store());
    manage_auth_controller(app, std::make_unique<AuthController>());
}

}  // namespace tovalin
