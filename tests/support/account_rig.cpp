/*
 * Switches the signed-in account under a test and sends page commands whose answers are collected
 * later. A command's start returns a future and finish waits on it, so a test can change the
 * account in between.
 */
#include "support/account_rig.hpp"

#include <gtest/gtest.h>

#include "platform/memory/memory_secret_store.hpp"

namespace tovalin::testing {

AccountRig::AccountRig()
    : AuthRig(std::make_unique<platform::MemorySecretStore>(), fast_auth_timings(), bearer_token_entry(), nullptr,
              clock()) {}

void AccountRig::sign_in_as(const standin::AccountUser& user) {
    accounts->set_user(user);
    std::string token = accounts->issue_token();
    // Held across both the token and the snapshot, so other holders of the gate never meet one
    // without the other.
    std::lock_guard gate(auth->session_gate());
    auth->set_bearer_token(token);
    publish_auth_snapshot(harness.app, *auth,
                          AuthSnapshot::signed_in({user.id, user.name, user.email, user.image, user.role}));
}

std::future<Reply> AccountRig::start(std::string_view command, Json args) {
    // Shared with the callback, which may answer after this function has returned.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    harness.shell.invoke("control-panel", std::string(command), std::move(args), [promise](bool ok, Json value) {
        promise->set_value({ok, std::move(value)});
    });
    return future;
}

Reply AccountRig::finish(std::future<Reply>& pending) {
    // The zero wait only polls. On a timeout get is skipped, as it would block, and the future
    // stays valid.
    if (!wait_for([&] { return pending.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; })) {
        ADD_FAILURE() << "no answer";
        return {false, Json("no answer")};
    }
    return pending.get();
}

::testing::AssertionResult AccountRig::change_account(bool new_sign_in) {
    if (new_sign_in) {
        // Replaces the account directly, with no sign-out first.
        sign_in_as(account_user("user-b"));
        return ::testing::AssertionSuccess();
    }
    auto reply = harness.call("sign_out_account", Json::object(), "control-panel");
    if (!reply.ok) return ::testing::AssertionFailure() << "sign_out_account: " << reply.value;
    return ::testing::AssertionSuccess();
}

standin::AccountUser account_user(std::string id) {
    // An id of "user-b" gives the name "Name user-b".
    return {id, "Name " + id, id + "@example.com", std::nullopt, std::string("user")};
}

}  // namespace tovalin::testing
