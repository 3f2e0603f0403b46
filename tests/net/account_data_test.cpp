// The account's credits and entitlements against the stand-in: the reply of every kind of
// answer, what the one-entry caches keep, their 30-second freshness on a hand-driven clock,
// and the account-generation fence around a reply held while the session changes.
#include "auth/account_data.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "pet_library/adoption.hpp"
#include "support/account_rig.hpp"

namespace tovalin {
namespace {

using testing::account_user;
using testing::AccountRig;

// These paths key both the queued replies and the request counts, so a path that differs from the
// one the command calls would make the counts read zero.
constexpr const char* kCredits = "/api/desktop/credits";
constexpr const char* kEntitlements = "/api/desktop/entitlements";

// Makes a command pass over a fresh cache entry. Whether a request then goes out still depends on
// the session: signed out, waiting for verification or without a token, a forced call sends
// nothing.
Json force() {
    return Json{{"forceRefresh", true}};
}

// A reply that breaks off before its body is complete; each body passed in is longer than 5 bytes.
// The rows using it expect the read error whatever the status, so a cut 500 gives the same text as
// a cut 200 and not the HTTP 500 message.
standin::Reply cut_body(int status, std::string body) {
    auto reply = standin::Reply::json(status, std::move(body));
    reply.break_after = 5;
    return reply;
}

// What the slot holds after a call, against an entry placed before it.
enum class SlotAfter { stored, emptied, untouched };

// One table row once its data and reply are set: `command` forced against a slot holding
// `earlier`, its reply (the JSON, or the start of the error text), then what the slot holds.
template <class T>
void check_table_row(AccountRig& rig, const std::string& user_id, AccountDataSlot<T>& slot, const T& earlier,
                     const char* command, Json (*to_json)(const T&), bool ok, const std::string& expected,
                     SlotAfter after) {
    // The entry is stored anew for each row under the same origin and user as the call, so a row's
    // outcome does not depend on what the row before it left behind.
    slot.store(rig.origin(), user_id, earlier);
    auto reply = rig.harness.call(command, force(), "control-panel");
    // The fatal check stops here because the branches below read the value as JSON or as a string
    // according to ok. It returns only from this function, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(reply.ok, ok) << reply.value;
    if (ok) {
        // Comparing the dumped text makes member order and absent members count: a hidden balance
        // has to give {"uiVisible":false} with no balance member at all.
        EXPECT_EQ(reply.value.dump(), expected);
    } else {
        // Only the start is compared, because what follows the colon is detail from the failure
        // itself and is not pinned down here.
        EXPECT_TRUE(reply.value.get<std::string>().starts_with(expected)) << reply.value;
    }
    // The clock is not advanced between the store and this lookup, so a miss means the entry is
    // gone, not that it grew old.
    auto held = slot.lookup(rig.origin(), user_id);
    switch (after) {
        case SlotAfter::stored:
            ASSERT_TRUE(held);
            // The stored entry has to convert to the very JSON that was replied. With an earlier
            // credits balance of 7, which no credits row replies with, a leftover entry cannot
            // pass.
            EXPECT_EQ(to_json(*held), reply.value);
            break;
        case SlotAfter::emptied:
            // A lookup can also miss because the entry belongs to another user or is too old, so
            // emptiness is asked for directly.
            EXPECT_TRUE(slot.empty());
            break;
        case SlotAfter::untouched:
            // An empty optional never equals a value, so this fails both when the entry was
            // replaced and when it was removed.
            EXPECT_EQ(held, earlier);
            break;
    }
}

// The rows fall into three groups. A usable answer or a 401 is stored; another HTTP error still
// succeeds as a call but carries an error text and empties the slot; a body that cannot be read or
// parsed fails the call and leaves the earlier entry alone.
TEST(AccountCredits, RepliesAndSlotTable) {
    const AccountCredits kEarlier{true, 7, std::nullopt};
    struct Case {
        const char* name;
        std::optional<standin::Reply> reply;  // none: the stand-in's own route
        // Balance, visibility and premium, in that order. Rows with a queued reply leave it at its
        // defaults, since the queued reply answers instead.
        standin::AccountData data;
        std::string expected;  // the reply JSON, or the start of the error text
        bool ok;
        SlotAfter slot;
    };
    // The values are chosen to show the rule. A balance of -5 is replied as 0, and a hidden 50 is
    // left out. The 401 body claims a visible 9, yet the reply is hidden, so the status decides.
    // Numbers must be plain integers: 2.5 and also 1e2, though it equals 100, are refused, as is a
    // balance given twice.
    Case cases[] = {
        {"balance shown",
         std::nullopt,
         {120, true, false},
         R"({"uiVisible":true,"balance":120})",
         true,
         SlotAfter::stored},
        {"hidden", std::nullopt, {50, false, false}, R"({"uiVisible":false})", true, SlotAfter::stored},
        {"negative", std::nullopt, {-5, true, false}, R"({"uiVisible":true,"balance":0})", true, SlotAfter::stored},
        {"401",
         standin::Reply::json(401, R"({"balance":9,"uiVisible":true})"),
         {},
         R"({"uiVisible":false})",
         true,
         SlotAfter::stored},
        {"404",
         standin::Reply::json(404, "{}"),
         {},
         R"({"uiVisible":true,"error":"Credits are temporarily unavailable."})",
         true,
         SlotAfter::emptied},
        {"503",
         standin::Reply::json(503, "down"),
         {},
         R"({"uiVisible":true,"error":"Could not load credits (HTTP 503)."})",
         true,
         SlotAfter::emptied},
        {"cut body",
         cut_body(200, R"({"balance":1,"uiVisible":true})"),
         {},
         "Could not read credits response: ",
         false,
         SlotAfter::untouched},
        {"cut 500 body",
         cut_body(500, std::string(100, 'x')),
         {},
         "Could not read credits response: ",
         false,
         SlotAfter::untouched},
        {"fraction",
         standin::Reply::json(200, R"({"balance":2.5,"uiVisible":true})"),
         {},
         "Unexpected credits response: ",
         false,
         SlotAfter::untouched},
        {"exponent",
         standin::Reply::json(200, R"({"balance":1e2,"uiVisible":true})"),
         {},
         "Unexpected credits response: ",
         false,
         SlotAfter::untouched},
        {"missing uiVisible",
         standin::Reply::json(200, R"({"balance":2})"),
         {},
         "Unexpected credits response: ",
         false,
         SlotAfter::untouched},
        {"trailing text",
         standin::Reply::json(200, R"({"balance":2,"uiVisible":true} x)"),
         {},
         "Unexpected credits response: ",
         false,
         SlotAfter::untouched},
        {"duplicate member",
         standin::Reply::json(200, R"({"balance":2,"balance":3,"uiVisible":true})"),
         {},
         "Unexpected credits response: ",
         false,
         SlotAfter::untouched},
        {"empty body", standin::Reply::json(200, ""), {}, "Unexpected credits response: ", false, SlotAfter::untouched},
    };
    AccountRig rig;
    auto user = account_user("user-a");
    // One sign-in serves the whole table, so the rows after the 401 also show that a 401 here does
    // not end the session.
    rig.sign_in_as(user);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.accounts->set_account_data(user.id, c.data);
        if (c.reply) rig.server.queue("GET", kCredits, *c.reply);
        ASSERT_NO_FATAL_FAILURE(check_table_row(rig, user.id, rig.auth->credits_cache(), kEarlier,
                                                "get_account_credits", account_credits_json, c.ok, c.expected, c.slot));
    }
    // Every call sent its request with the bearer token.
    auto sent = rig.requests_to(kCredits);
    // One request per row means no retry after an error and no answer taken from the slot. The
    // check is fatal because sent[0] is read next.
    ASSERT_EQ(sent.size(), std::size(cases));
    EXPECT_EQ(sent[0].header("authorization"), "Bearer " + *rig.auth->current_bearer_token());
}

// One rig is walked through three session states in turn, and the request count has to stay at
// zero to the end.
TEST(AccountCredits, SessionStatesBeforeAnyRequest) {
    AccountRig rig;
    auto& slot = rig.auth->credits_cache();
    // Signed out: {"uiVisible":false} and the slot emptied.
    slot.store(rig.origin(), "someone", {true, 3, std::nullopt});
    // The call is not forced, so the stored balance of 3 would be the easy answer; being signed
    // out takes precedence over the cache.
    auto reply = rig.harness.call("get_account_credits", Json::object(), "control-panel");
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value.dump(), R"({"uiVisible":false})");
    EXPECT_TRUE(slot.empty());
    // Waiting for verification: the same reply, the slot kept.
    slot.store(rig.origin(), "someone", {true, 3, std::nullopt});
    set_auth_snapshot(rig.harness.app, *rig.auth, AuthSnapshot::offline_pending());
    // Forcing changes nothing in this state: no request is sent and the entry survives for when
    // verification ends.
    reply = rig.harness.call("get_account_credits", force(), "control-panel");
    EXPECT_EQ(reply.value.dump(), R"({"uiVisible":false})");
    EXPECT_FALSE(slot.empty());
    EXPECT_EQ(rig.requests(kCredits), 0u);
    // Signed in without a token: a fresh entry is served, otherwise "Not signed in.".
    auto user = account_user("user-a");
    rig.sign_in_as(user);
    {
        // The token is changed while holding the session gate, and the inner scope releases it
        // before the next command runs.
        std::lock_guard gate(rig.auth->session_gate());
        rig.auth->set_bearer_token(std::nullopt);
    }
    slot.store(rig.origin(), user.id, {true, 4, std::nullopt});
    // The slot is consulted before the token. Unforced, the stored 4 is served without one;
    // forced, the same session gets past the slot and fails on the missing token.
    reply = rig.harness.call("get_account_credits", Json::object(), "control-panel");
    EXPECT_EQ(reply.value.dump(), R"({"uiVisible":true,"balance":4})");
    reply = rig.harness.call("get_account_credits", force(), "control-panel");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "Not signed in.");
    EXPECT_EQ(rig.requests(kCredits), 0u);
    // A mistyped forceRefresh never reaches the body.
    reply = rig.harness.call("get_account_credits", Json{{"forceRefresh", "yes"}}, "control-panel");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(rig.requests(kCredits), 0u);
}

TEST(AccountCredits, FreshForThirtySecondsPerUser) {
    AccountRig rig;
    auto a = account_user("user-a"), b = account_user("user-b");
    rig.accounts->set_account_data(a.id, {11, true, false});
    rig.accounts->set_account_data(b.id, {22, true, false});
    rig.sign_in_as(a);
    // An explicit null counts as not forced and is accepted, unlike the text "yes" in the test
    // above.
    EXPECT_EQ(
        rig.harness.call("get_account_credits", Json{{"forceRefresh", nullptr}}, "control-panel").value["balance"], 11);
    EXPECT_EQ(rig.requests(kCredits), 1u);
    // At an age of exactly 30 seconds the entry still counts as fresh, and one second more makes
    // it stale. The service's balance moves from 11 to 12 meanwhile, so the number replied tells
    // which source answered.
    rig.advance(30);
    rig.accounts->set_account_data(a.id, {12, true, false});
    EXPECT_EQ(rig.harness.call("get_account_credits", Json::object(), "control-panel").value["balance"], 11);
    EXPECT_EQ(rig.requests(kCredits), 1u);
    rig.advance(1);
    EXPECT_EQ(rig.harness.call("get_account_credits", Json::object(), "control-panel").value["balance"], 12);
    EXPECT_EQ(rig.requests(kCredits), 2u);
    // forceRefresh skips a fresh entry.
    EXPECT_EQ(rig.harness.call("get_account_credits", force(), "control-panel").value["balance"], 12);
    EXPECT_EQ(rig.requests(kCredits), 3u);
    // B never gets A's entry; B's answer replaces it.
    rig.sign_in_as(b);
    EXPECT_EQ(rig.harness.call("get_account_credits", Json::object(), "control-panel").value["balance"], 22);
    EXPECT_EQ(rig.requests(kCredits), 4u);
    EXPECT_FALSE(rig.auth->credits_cache().lookup(rig.origin(), a.id));
}

// Unlike credits, a 404 has no wording of its own here and reports its status as a 500 does. Both
// give premium false together with an error, while a 401 gives a plain false that is stored, even
// though its body says true.
TEST(AccountEntitlements, RepliesAndSlotTable) {
    // Premium is true here, so the rows that store a false answer show that the entry was really
    // replaced.
    const AccountEntitlements kEarlier{true, std::nullopt};
    struct Case {
        const char* name;
        std::optional<standin::Reply> reply;
        bool premium;  // the stand-in's data
        std::string expected;
        bool ok;
        SlotAfter slot;
    };
    Case cases[] = {
        {"premium", std::nullopt, true, R"({"premium":true})", true, SlotAfter::stored},
        {"not premium", std::nullopt, false, R"({"premium":false})", true, SlotAfter::stored},
        {"401", standin::Reply::json(401, R"({"premium":true})"), true, R"({"premium":false})", true,
         SlotAfter::stored},
        {"404", standin::Reply::json(404, "{}"), true,
         R"({"premium":false,"error":"Could not load entitlements (HTTP 404)."})", true, SlotAfter::emptied},
        {"500", standin::Reply::json(500, "{}"), true,
         R"({"premium":false,"error":"Could not load entitlements (HTTP 500)."})", true, SlotAfter::emptied},
        {"cut body", cut_body(200, R"({"premium":true})"), true, "Could not read entitlements response: ", false,
         SlotAfter::untouched},
        {"missing premium", standin::Reply::json(200, R"({"other":1})"), true,
         "Unexpected entitlements response: ", false, SlotAfter::untouched},
        {"premium as text", standin::Reply::json(200, R"({"premium":"true"})"), true,
         "Unexpected entitlements response: ", false, SlotAfter::untouched},
    };
    AccountRig rig;
    auto user = account_user("user-a");
    rig.sign_in_as(user);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.accounts->set_account_data(user.id, {0, true, c.premium});
        if (c.reply) rig.server.queue("GET", kEntitlements, *c.reply);
        ASSERT_NO_FATAL_FAILURE(check_table_row(rig, user.id, rig.auth->entitlements_cache(), kEarlier,
                                                "get_account_entitlements", account_entitlements_json, c.ok, c.expected,
                                                c.slot));
    }
}

TEST(AccountEntitlements, ForcedLoadServesTheNextCommandAndANewUserEmptiesTheSlot) {
    AccountRig rig;
    auto a = account_user("user-a");
    rig.sign_in_as(a);
    // The first call caches false, and the service is then switched to true, so a later true can
    // only come from a new request.
    EXPECT_EQ(rig.harness.call("get_account_entitlements", Json::object(), "control-panel").value.dump(),
              R"({"premium":false})");
    EXPECT_EQ(rig.requests(kEntitlements), 1u);
    // Adoption's load always asks, even with a fresh entry, and its answer is kept.
    rig.accounts->set_account_data(a.id, {0, true, true});
    // get() blocks the test thread until the coroutine ends, so the executor has to be running on
    // another thread.
    auto loaded = asio::co_spawn(rig.harness.runtime.executor(), load_account_entitlements(rig.harness.app, true),
                                 asio::use_future)
                      .get();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->premium);
    EXPECT_EQ(rig.requests(kEntitlements), 2u);
    // The call is not forced and the count stays at 2, so the true answer comes from the slot that
    // the direct load filled.
    EXPECT_EQ(rig.harness.call("get_account_entitlements", Json::object(), "control-panel").value.dump(),
              R"({"premium":true})");
    EXPECT_EQ(rig.requests(kEntitlements), 2u);
    // Signing in as another user empties the slot at once.
    rig.sign_in_as(account_user("user-b"));
    // No command runs between the sign-in and this check, so the account change itself does the
    // emptying, not a later lookup.
    EXPECT_TRUE(rig.auth->entitlements_cache().empty());
    // Signed out: {"premium":false}, the slot emptied, nothing sent.
    rig.auth->entitlements_cache().store(rig.origin(), "user-b", {true, std::nullopt});
    set_auth_snapshot(rig.harness.app, *rig.auth, AuthSnapshot::signed_out());
    EXPECT_EQ(rig.harness.call("get_account_entitlements", Json::object(), "control-panel").value.dump(),
              R"({"premium":false})");
    EXPECT_TRUE(rig.auth->entitlements_cache().empty());
    EXPECT_EQ(rig.requests(kEntitlements), 2u);
}

// Adoption's entitlements port, as the production wiring provides it, always asks the service.
TEST(AccountEntitlements, AdoptionPortAsksTheService) {
    AccountRig rig;
    auto a = account_user("user-a");
    rig.sign_in_as(a);
    rig.accounts->set_account_data(a.id, {0, true, true});
    EXPECT_EQ(rig.harness.call("get_account_entitlements", Json::object(), "control-panel").value.dump(),
              R"({"premium":true})");
    // Now the cached answer is true and the service says false, so a port that served the slot
    // would be caught by the wrong value as well as by the count.
    rig.accounts->set_account_data(a.id, {0, true, false});
    auto loaded = asio::co_spawn(rig.harness.runtime.executor(), rig.harness.app.port<PremiumEntitlements>().load(true),
                                 asio::use_future)
                      .get();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_FALSE(loaded->premium);
    // A failed load can also report premium false, but with an error set. Its absence shows this
    // false is the service's real answer.
    EXPECT_FALSE(loaded->error);
    EXPECT_EQ(rig.requests(kEntitlements), 2u);
}

// A reply held by the stand-in while the session changes is dropped, and nothing is stored.
TEST(AccountDataFence, HeldReplyAfterSignOutOrNewSignIn) {
    struct Route {
        const char* command;
        const char* path;
        const char* body;
    };
    // Each command is run against both kinds of account change, with a new rig every time. The
    // bodies are valid answers that would normally be stored, so only the account change can make
    // the call fail.
    for (Route route : {Route{"get_account_credits", kCredits, R"({"balance":5,"uiVisible":true})"},
                        Route{"get_account_entitlements", kEntitlements, R"({"premium":true})"}}) {
        for (bool new_sign_in : {false, true}) {
            SCOPED_TRACE(std::string(route.command) + (new_sign_in ? " new sign-in" : " sign-out"));
            AccountRig rig;
            auto a = account_user("user-a");
            rig.sign_in_as(a);
            auto held = standin::Reply::json(200, route.body);
            held.hold = true;
            rig.server.queue("GET", route.path, held);
            // The call is started without waiting for its result, because the account has to
            // change while it is still outstanding.
            auto pending = rig.start(route.command, force());
            ASSERT_TRUE(rig.server.wait_for_held(1, std::chrono::seconds(10)));
            ASSERT_TRUE(rig.change_account(new_sign_in));
            // Released only after the change is complete, so the command sees the answer arrive in
            // a later account generation than the one it started in.
            rig.server.release_held();
            auto reply = rig.finish(pending);
            EXPECT_FALSE(reply.ok);
            EXPECT_EQ(reply.value, "Account changed.");
            // Both slots are checked whichever command ran, so an answer stored under the new
            // session or in the other slot would show as well.
            EXPECT_TRUE(rig.auth->credits_cache().empty());
            EXPECT_TRUE(rig.auth->entitlements_cache().empty());
        }
    }
}

}  // namespace
}  // namespace tovalin
