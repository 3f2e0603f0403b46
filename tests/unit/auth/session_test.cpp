// The account session without a network: its state and JSON, the generation fence, the
// account data caches, the saved sign-in in the keychain and the proof key.
#include "auth/session.hpp"

#include <gtest/gtest.h>

#include <set>

#include "app/update_gate.hpp"
#include "auth/account_data.hpp"
#include "auth/commands.hpp"
#include "auth/flow.hpp"
#include "auth/library_session.hpp"
#include "auth/listener.hpp"
#include "auth/ports.hpp"
#include "pet_library/library_state.hpp"
#include "platform/memory/memory_secret_store.hpp"
#include "program/bridge/dispatcher.hpp"
#include "support/app_harness.hpp"
#include "support/temp_home.hpp"

namespace tovalin {
namespace {

using Op = platform::MemorySecretStore::Op;
using Status = AuthSnapshot::Status;

// Stands in for the pet library's private list and counts how often the session code asks for it
// to be emptied.
class CountingPrivateList : public PrivatePetListCachePort {
public:
    void clear_private_pet_list_cache() override { ++clears; }
    int clears = 0;
};

SessionUser user(std::string id) {
    return {id, "Name " + id, id + "@example.com", std::nullopt, std::nullopt};
}

// A signed-out session on the application harness, with an in-memory keychain and the counting
// list. The app takes ownership of the store, the list and the controller, so the raw pointers
// here are valid as long as h is.
struct Session {
    Session(AuthTimings timings = {}) {
        auto s = std::make_unique<platform::MemorySecretStore>();
        store = s.get();
        h.app.manage<platform::SecretStore>(std::move(s));
        auto list = std::make_unique<CountingPrivateList>();
        private_list = list.get();
        h.app.provide<PrivatePetListCachePort>(std::move(list));
        auth = &manage_auth_controller(h.app, std::make_unique<AuthController>(timings));
        register_commands(h.app, declare_auth_commands);
    }
    void publish(AuthSnapshot next) { set_auth_snapshot(h.app, *auth, std::move(next)); }
    // Publishing queues its event on the main loop, so the queue is drained before reading. The
    // result holds all account events since the last clear_events, not just those new since the
    // previous call.
    std::vector<Json> events() {
        h.shell.drain(0);
        std::vector<Json> out;
        for (auto& e : h.shell.events())
            if (e.name == kAccountStateChangedEvent) out.push_back(e.payload);
        return out;
    }
    testing::AppHarness h;
    platform::MemorySecretStore* store = nullptr;
    CountingPrivateList* private_list = nullptr;
    AuthController* auth = nullptr;
};

// The comparison is on the dumped text, so the order of the keys counts too. An absent image is
// written as null, while an absent role leaves its key out.
TEST(AuthSnapshotJson, EveryVariantInItsOrder) {
    SessionUser full{"u1", "Ann", "ann@example.com", "https://img", "admin"};
    struct Case {
        AuthSnapshot snapshot;
        const char* json;
    } cases[] = {
        {AuthSnapshot::signed_out(), R"({"status":"signedOut"})"},
        {AuthSnapshot::signing_in("wait"), R"({"status":"signingIn","message":"wait"})"},
        {AuthSnapshot::signed_in(full),
         R"({"status":"signedIn","user":{"id":"u1","name":"Ann","email":"ann@example.com","image":"https://img","role":"admin"}})"},
        {AuthSnapshot::signed_in(user("u2")),
         R"({"status":"signedIn","user":{"id":"u2","name":"Name u2","email":"u2@example.com","image":null}})"},
        {AuthSnapshot::offline_pending(), R"({"status":"offlinePendingVerification","user":null})"},
        {AuthSnapshot::error("boom"), R"({"status":"error","message":"boom","recoverable":true})"},
    };
    for (const auto& c : cases) EXPECT_EQ(write_auth_snapshot_json(c.snapshot).dump(), c.json);
}

// A null image is the same as none, and the unknown key x is ignored. A role of the wrong type
// makes the whole user unreadable instead of being dropped.
TEST(SessionUserRead, RequiredTextsOptionalImageAndRole) {
    auto ok = deserialize_session_user(Json::parse(R"({"id":"1","name":"n","email":"e","image":null,"x":5})"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, (SessionUser{"1", "n", "e", std::nullopt, std::nullopt}));
    for (const char* bad : {R"({"name":"n","email":"e"})", R"({"id":1,"name":"n","email":"e"})",
                            R"({"id":"1","name":"n","email":"e","role":7})", R"([])", R"("x")"})
        EXPECT_FALSE(deserialize_session_user(Json::parse(bad))) << bad;
}

// Each row: the state before, the state published, and how the generation and the caches move.
TEST(AuthGeneration, MovesOnlyWhenTheSignedInIdentityChanges) {
    // Going from a user to signing in empties the caches but leaves the generation alone. The step
    // comes with the next row, when signing in ends in a user. Going offline counts as a change
    // even when the snapshot still carries the same user.
    struct Case {
        const char* name;
        AuthSnapshot from;
        AuthSnapshot to;
        std::uint64_t generation_moves;
        bool caches_cleared;
    } cases[] = {
        {"same user again", AuthSnapshot::signed_in(user("a")), AuthSnapshot::signed_in(user("a")), 0, false},
        {"user to signing in", AuthSnapshot::signed_in(user("a")), AuthSnapshot::signing_in("w"), 0, true},
        {"signing in to user", AuthSnapshot::signing_in("w"), AuthSnapshot::signed_in(user("b")), 1, true},
        {"user a to user b", AuthSnapshot::signed_in(user("a")), AuthSnapshot::signed_in(user("b")), 1, true},
        {"signed out to offline", AuthSnapshot::signed_out(), AuthSnapshot::offline_pending(), 0, false},
        {"user to offline with it", AuthSnapshot::signed_in(user("a")), AuthSnapshot::offline_pending(user("a")), 1,
         true},
        {"user to error", AuthSnapshot::signed_in(user("a")), AuthSnapshot::error("x"), 1, true},
        {"error to signed out", AuthSnapshot::error("x"), AuthSnapshot::signed_out(), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        // store_snapshot sets the starting state without an event, so the single event expected
        // below comes from publish alone.
        s.auth->store_snapshot(c.from);
        // An entry is planted so that an empty cache afterwards proves it was cleared.
        s.auth->entitlements_cache().store("o", "a", AccountEntitlements{true});
        // Both counters are read after the setup and compared as differences, so the setup itself
        // cannot affect the result.
        std::uint64_t before = s.auth->account_generation();
        int clears = s.private_list->clears;
        s.publish(c.to);
        EXPECT_EQ(s.auth->account_generation() - before, c.generation_moves);
        EXPECT_EQ(s.private_list->clears - clears, c.caches_cleared ? 1 : 0);
        EXPECT_EQ(s.auth->entitlements_cache().empty(), c.caches_cleared);
        auto events = s.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0], write_auth_snapshot_json(c.to));
    }
}

// A new controller starts at generation 0, hence 1 and then 2. Each advance empties the private
// list, although no state was published.
TEST(AuthGeneration, AdvanceReturnsTheNewValueAndClearsThePrivateList) {
    Session s;
    EXPECT_EQ(advance_account_generation(s.h.app, *s.auth), 1u);
    EXPECT_EQ(advance_account_generation(s.h.app, *s.auth), 2u);
    EXPECT_EQ(s.private_list->clears, 2);
}

TEST(AuthEvents, QueuedToTheMainLoopInStoredOrder) {
    Session s;
    // Published on the main thread: not delivered inline.
    s.publish(AuthSnapshot::signing_in("w"));
    EXPECT_TRUE(s.h.shell.events().empty());
    // The states now come from another thread, but their events must still join the same queue.
    // Joining before the last publish fixes the order: 1 event before the thread, 50 from it and 1
    // after make 52.
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) s.publish(AuthSnapshot::error(std::to_string(i)));
    });
    worker.join();
    s.publish(AuthSnapshot::signed_out());
    auto events = s.events();
    ASSERT_EQ(events.size(), 52u);
    EXPECT_EQ(events[0]["status"], "signingIn");
    for (int i = 0; i < 50; ++i) EXPECT_EQ(events[1 + i]["message"], std::to_string(i));
    EXPECT_EQ(events[51]["status"], "signedOut");
}

// One move comes from the cancel itself and the other from publishing signed out over user a.
// Starting from signed out, the second half of the test sees just the first of the two.
TEST(CancelAccountLogin, WhileSignedInKeepsTheTokenAndMovesTheGenerationTwice) {
    Session s;
    s.store->set(s.auth->keychain_item(), "tok");
    s.auth->set_bearer_token("tok");
    s.auth->store_snapshot(AuthSnapshot::signed_in(user("a")));
    auto before = s.auth->account_generation();
    auto reply = s.h.call("cancel_account_login");
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(s.auth->account_generation() - before, 2u);
    // Cancelling a login is not signing out: the state reads signedOut, yet the token stays in
    // memory and in the keychain.
    EXPECT_EQ(s.auth->current_bearer_token(), "tok");
    EXPECT_EQ(s.store->get(s.auth->keychain_item()), "tok");
    EXPECT_EQ(s.h.call("get_account_state").value, Json::parse(R"({"status":"signedOut"})"));

    // Nothing running: still moves, clears and publishes.
    s.events();
    // The drain above has delivered the first cancel's event, so clearing now keeps it out of the
    // next count. Clearing before the drain would let it turn up later.
    s.h.shell.clear_events();
    before = s.auth->account_generation();
    ASSERT_TRUE(s.h.call("cancel_account_login").ok);
    EXPECT_EQ(s.auth->account_generation() - before, 1u);
    EXPECT_EQ(s.events().size(), 1u);
}

TEST(ClearLocalSession, ResetsEverythingEvenWhenTheKeychainRefuses) {
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "keychain refuses" : "keychain deletes");
        Session s;
        s.store->set(s.auth->keychain_item(), "tok");
        // With the failure set, the deletion is refused while the rest of the reset must still go
        // through.
        if (refuse) s.store->fail_on(Op::remove, "keyring is locked");
        s.auth->set_bearer_token("tok");
        s.auth->store_snapshot(AuthSnapshot::signed_in(user("a")));
        s.auth->credits_cache().store("o", "a", AccountCredits{true, 5});
        s.auth->entitlements_cache().store("o", "a", AccountEntitlements{true});
        auto before = s.auth->account_generation();
        {
            // clear_local_session expects its caller to hold the session gate, so the test takes
            // it first. The inner block releases it before the checks.
            std::lock_guard gate(s.auth->session_gate());
            clear_local_session(s.h.app, *s.auth);
        }
        // As with cancelling, the reset makes one move and the change from user a to signed out
        // makes the other.
        EXPECT_EQ(s.auth->account_generation() - before, 2u);
        EXPECT_EQ(s.auth->current_bearer_token(), std::nullopt);
        EXPECT_TRUE(s.auth->credits_cache().empty());
        EXPECT_TRUE(s.auth->entitlements_cache().empty());
        EXPECT_EQ(s.auth->auth_snapshot().status, Status::signed_out);
        EXPECT_EQ(s.events().size(), 1u);
        // When the deletion is refused, the token stays in the keychain and the log says so. When
        // it succeeds, neither is the case.
        EXPECT_EQ(s.store->get(s.auth->keychain_item()).has_value(), refuse);
        auto log = testing::read_text(s.h.home.log_file());
        EXPECT_EQ(log.find("could not be deleted from the keychain") != std::string::npos, refuse) << log;
    }
    Session s;  // from signed out the generation moves once
    std::lock_guard gate(s.auth->session_gate());
    clear_local_session(s.h.app, *s.auth);
    EXPECT_EQ(s.auth->account_generation(), 1u);
}

// Unlike clear_local_session, this one is called without holding the gate. Given a generation
// other than the current one it returns false and leaves the token in place, so a late answer for
// an earlier account cannot end the present session.
TEST(ClearLocalSessionIfCurrent, OnlyUnderTheGenerationItWasGiven) {
    Session s;
    s.auth->set_bearer_token("tok");
    EXPECT_FALSE(clear_local_session_if_current(s.h.app, s.auth->account_generation() + 1));
    EXPECT_EQ(s.auth->current_bearer_token(), "tok");
    EXPECT_TRUE(clear_local_session_if_current(s.h.app, s.auth->account_generation()));
    EXPECT_EQ(s.auth->current_bearer_token(), std::nullopt);
}

// Each row sets a saved item and perhaps a keychain failure, then loads. A token is taken over
// with its spaces, and an item made of blanks counts as no sign-in. A failure to open is shown in
// the keychain's own words, while a failure to read gets a prefix.
TEST(SavedSignIn, LoadTable) {
    struct Case {
        const char* name;
        std::optional<std::string> item;
        std::optional<std::pair<Op, std::string>> failure;
        std::optional<std::string> bearer;
        std::optional<std::string> error_state;
    } cases[] = {
        {"token with spaces kept as saved", " tok ", {}, " tok ", {}},
        {"blank item is no sign-in", "   ", {}, {}, {}},
        {"no item", {}, {}, {}, {}},
        {"cannot open: the accessor's text alone",
         "tok",
         std::pair{Op::open, "no Secret Service"},
         {},
         "no Secret Service"},
        {"read fails",
         "tok",
         std::pair{Op::read, "locked"},
         {},
         "Could not read saved sign-in from the system keychain: locked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        if (c.item) s.store->set(s.auth->keychain_item(), *c.item);
        if (c.failure) s.store->fail_on(c.failure->first, c.failure->second);
        load_saved_bearer_token(s.h.app, *s.auth);
        EXPECT_EQ(s.auth->current_bearer_token(), c.bearer);
        // A failure is published as an error state. Otherwise loading leaves the state signed out
        // and sends no event, even when a token was found: the token still has to be confirmed.
        if (c.error_state) {
            EXPECT_EQ(s.auth->auth_snapshot(), AuthSnapshot::error(*c.error_state));
        } else {
            EXPECT_EQ(s.auth->auth_snapshot().status, Status::signed_out);
            EXPECT_TRUE(s.events().empty());
        }
        // Loading does not change the saved item, neither the blank one nor the one that could not
        // be read.
        EXPECT_EQ(s.store->get(s.auth->keychain_item()), c.item);
    }
}

// Both time limits are cut to 100 ms so that the hanging calls are given up quickly. Loading turns
// the timeout into an error state, and saving returns it to the caller.
TEST(SavedSignIn, AKeychainThatNeverAnswersIsCutOffWithATextNamingIt) {
    AuthTimings timings;
    timings.keychain_elsewhere = std::chrono::milliseconds(100);
    timings.keychain_under_gate = std::chrono::milliseconds(100);
    Session s(timings);
    s.store->hang_on(Op::read, true);
    load_saved_bearer_token(s.h.app, *s.auth);
    auto snapshot = s.auth->auth_snapshot();
    EXPECT_EQ(snapshot.status, Status::error);
    EXPECT_NE(snapshot.message.find("keyring did not answer"), std::string::npos) << snapshot.message;

    s.store->hang_on(Op::write, true);
    auto saved = save_bearer_token(s.h.app, *s.auth, "tok", timings.keychain_under_gate);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("Could not save sign-in to the system keychain: the keyring did not answer"),
              std::string::npos);
}

// Blank tokens are refused with a text of their own, and a failed write leaves the old item as it
// was. Once the failure is lifted, the token is stored exactly as given, spaces included.
TEST(SavedSignIn, SaveRefusesBlankTokensAndReportsWriteFailures) {
    Session s;
    s.store->set(s.auth->keychain_item(), "old");
    for (const char* blank : {"", "  \t"}) {
        auto saved = save_bearer_token(s.h.app, *s.auth, blank, std::chrono::seconds(5));
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), "Refusing to store an empty sign-in token.");
    }
    s.store->fail_on(Op::write, "disk full");
    auto saved = save_bearer_token(s.h.app, *s.auth, "new", std::chrono::seconds(5));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Could not save sign-in to the system keychain: disk full");
    EXPECT_EQ(s.store->get(s.auth->keychain_item()), "old");
    s.store->fail_on(Op::write, std::nullopt);
    ASSERT_TRUE(save_bearer_token(s.h.app, *s.auth, " new ", std::chrono::seconds(5)));
    EXPECT_EQ(s.store->get(s.auth->keychain_item()), " new ");
}

TEST(AccountDataCaches, FreshThroughThirtySecondsKeyedByOriginAndUser) {
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // The slot reads its time through this closure, which refers to the local variable. Moving
    // that variable forward ages the entry without any waiting.
    AccountDataSlot<AccountCredits> slot([&] { return now; });
    slot.store("https://o", "a", AccountCredits{true, 7});
    // Exactly 30 seconds still counts as fresh. One more second, 31 in all, makes the entry stale.
    // In between, another user or another origin finds nothing although the entry is fresh.
    now += std::chrono::seconds(30);
    EXPECT_EQ(slot.lookup("https://o", "a"), (AccountCredits{true, 7}));
    EXPECT_EQ(slot.lookup("https://o", "b"), std::nullopt);
    EXPECT_EQ(slot.lookup("https://p", "a"), std::nullopt);
    now += std::chrono::seconds(1);
    EXPECT_EQ(slot.lookup("https://o", "a"), std::nullopt);
    slot.clear();
    slot.clear();
    EXPECT_TRUE(slot.empty());
    slot.store("https://o", "a", AccountCredits{false});
    EXPECT_EQ(slot.lookup("https://o", "a"), (AccountCredits{false}));

    // Hidden credits are written without a balance, and the error key appears only when there is
    // an error.
    EXPECT_EQ(account_credits_json(AccountCredits{false}).dump(), R"({"uiVisible":false})");
    EXPECT_EQ(account_credits_json(AccountCredits{true, 3, "e"}).dump(),
              R"({"uiVisible":true,"balance":3,"error":"e"})");
    EXPECT_EQ(account_entitlements_json(AccountEntitlements{true}).dump(), R"({"premium":true})");
}

TEST(ProofKey, StateVerifierChallengeAndUrl) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    std::set<char> seen;
    // The alphabet has 66 characters, so each is expected about 194 times in 12,800 draws. A
    // missing one points to a fault in the choice of characters, not to bad luck.
    for (int i = 0; i < 200; ++i) {
        auto s = random_state_string(64);
        ASSERT_EQ(s.size(), 64u);
        for (char c : s) {
            ASSERT_NE(alphabet.find(c), std::string::npos);
            seen.insert(c);
        }
    }
    EXPECT_EQ(seen.size(), alphabet.size());  // every character turns up (12,800 draws)
    EXPECT_NE(random_state_string(48), random_state_string(48));
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mJ92K9qpgD6e2Hc0P6pUnWAOvI-BmQ"),
              "uYZsIcMQc9FhSpRh5Cc9YRHDcfFKgerHHWBq7gOBGZE");
    // The challenge is a SHA-256 digest in unpadded base64url: 32 bytes are 256 bits, which at 6
    // bits a character need 43 characters, whatever the length of the verifier.
    EXPECT_EQ(pkce_challenge(random_state_string(64)).size(), 43u);
    // The characters ~ . - and _ may stand in a query as they are, so the state and the challenge
    // appear in the URL unescaped.
    EXPECT_EQ(sign_in_page_url("https://tovalin.app", "st~.", "ch-_", 5123),
              "https://tovalin.app/auth/tauri?client_id=tovalin-tauri&state=st~.&code_challenge=ch-_"
              "&code_challenge_method=S256&port=5123");
}

// The gate is asked before anything else happens: the generation is still 0 and no login is
// active, so a refused start leaves no trace to undo.
TEST(StartAccountLogin, RefusedWhileAnUpdateIsRequired) {
    Session s;
    struct Required : UpdateGate {
        bool update_required() const override { return true; }
    };
    s.h.app.provide<UpdateGate>(std::make_unique<Required>());
    auto reply = s.h.call("start_account_login");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "Tovalin must be updated before you can use this feature.");
    EXPECT_EQ(s.auth->account_generation(), 0u);
    EXPECT_FALSE(s.auth->has_active_login());
}

}  // namespace
}  // namespace tovalin

namespace tovalin {
namespace {

// Of repeated keys the last usable one wins. A valid escape is decoded (%41 gives A), a broken one
// such as %zz stays as written, and + does not become a space. A key without a value counts as
// present and empty, while a key that is absent is an error. A second question mark does not start
// a new pair, so code=a?state=s has no state.
TEST(CallbackRequestParse, QueryRules) {
    struct Case {
        const char* request;
        CallbackRequest::Kind kind;
        // Holds the expected code for a callback row and the expected error text for an error row.
        // The branch in the loop below decides which of the two it is compared with.
        std::string code_or_message;
        std::string state;
    } cases[] = {
        {"GET /auth/callback?code=a&code=b&state=s HTTP/1.1", CallbackRequest::Kind::callback, "b", "s"},
        {"GET /auth/callback?code=%41%zz+&state=s%7e", CallbackRequest::Kind::callback, "A%zz+", "s~"},
        {"GET /auth/callback?code=&&state=", CallbackRequest::Kind::callback, "", ""},
        {"GET /auth/callback?code&state=s", CallbackRequest::Kind::callback, "", "s"},
        {"GET /auth/callback?code=a%FF&code=b&state=s", CallbackRequest::Kind::callback, "b", "s"},
        {"GET /auth/callback?code=a?state=s", CallbackRequest::Kind::error, "Missing state", ""},
        {"GET\u3000/auth/callback?code=a&state=s\r\n", CallbackRequest::Kind::callback, "a", "s"},
        {"GET /auth/callback?state=s", CallbackRequest::Kind::error, "Missing code", ""},
        {"GET /auth/callbackx", CallbackRequest::Kind::error, "Unsupported path /auth/callbackx", ""},
        {"  ", CallbackRequest::Kind::error, "Only GET is supported", ""},
    };
    for (const auto& c : cases) {
        auto parsed = parse_callback_request(c.request);
        EXPECT_EQ(parsed.kind, c.kind) << c.request;
        if (c.kind == CallbackRequest::Kind::callback) {
            EXPECT_EQ(parsed.callback, (CallbackCode{c.code_or_message, c.state})) << c.request;
        } else {
            EXPECT_EQ(parsed.message, c.code_or_message) << c.request;
        }
    }
    // find gives the start of the blank line that ends the headers, and the 4 skips it, so these
    // are the body sizes in bytes. Changing the text of either page means changing its number
    // here.
    EXPECT_EQ(callback_waiting_response().size() - callback_waiting_response().find("\r\n\r\n") - 4, 175u);
    EXPECT_EQ(callback_success_response().size() - callback_success_response().find("\r\n\r\n") - 4, 104u);
}

}  // namespace
}  // namespace tovalin

namespace tovalin {
namespace {

// The pet library's view of the session, as the application wires it.
TEST(LibrarySession, FencesStoresAndClearsUnderTheSessionGate) {
    testing::AppHarness h;  // production wiring: the library's private list and session port
    auto store = std::make_unique<platform::MemorySecretStore>();
    auto* memory = store.get();
    h.app.manage<platform::SecretStore>(std::move(store));
    // The port is fetched before a controller exists and then used throughout the test. It must
    // therefore look for the controller when it is called, not when it is made.
    auto session = pet_library(h.app).session();
    EXPECT_EQ(session->generation(), 0u);  // no controller yet: signed out
    EXPECT_FALSE(session->signed_in_fence());
    EXPECT_EQ(make_action_account(h.app)->bearer_token(), std::nullopt);

    auto& auth = manage_auth_controller(h.app, std::make_unique<AuthController>());
    auth.set_bearer_token("tok");
    memory->set(auth.keychain_item(), "tok");
    EXPECT_FALSE(session->signed_in_fence());  // a token alone is not a confirmed session
    set_auth_snapshot(h.app, auth, AuthSnapshot::signed_in(user("a")));
    // The fence pairs the token with the generation it belongs to. Work started under it can later
    // be checked against the current generation.
    auto fence = session->signed_in_fence();
    ASSERT_TRUE(fence);
    EXPECT_EQ(fence->bearer, "tok");
    EXPECT_EQ(fence->generation, auth.account_generation());
    EXPECT_EQ(session->current_bearer(), "tok");
    auto account = make_action_account(h.app)->auth_snapshot();
    EXPECT_TRUE(account.signed_in);
    EXPECT_EQ(account.role, std::nullopt);
    EXPECT_EQ(make_action_account(h.app)->bearer_token(), "tok");

    bool stored = false;
    // The closure runs only if the given generation is still the current one, and the result tells
    // whether it ran. This keeps an answer fetched for one account from being stored under
    // another.
    EXPECT_TRUE(session->store_if_current(fence->generation, [&] { stored = true; }));
    EXPECT_TRUE(stored);
    stored = false;
    EXPECT_FALSE(session->store_if_current(fence->generation + 1, [&] { stored = true; }));
    EXPECT_FALSE(stored);

    // Another account signing in empties the library's private pets.
    pet_library(h.app).store_private({PetListEntry{"p1", "Private"}});
    // Changing from user a to user b also moves the generation, which makes the fence taken
    // earlier stale. The refusal below depends on that.
    set_auth_snapshot(h.app, auth, AuthSnapshot::signed_in(user("b")));
    EXPECT_TRUE(pet_library(h.app).private_list().empty());

    EXPECT_FALSE(session->clear_local_session_if_current(fence->generation));
    EXPECT_EQ(auth.current_bearer_token(), "tok");
    // Under the current generation the clear goes all the way: the token leaves memory and the
    // keychain, and the state becomes signed out.
    EXPECT_TRUE(session->clear_local_session_if_current(auth.account_generation()));
    EXPECT_EQ(auth.current_bearer_token(), std::nullopt);
    EXPECT_EQ(memory->get(auth.keychain_item()), std::nullopt);
    EXPECT_EQ(auth.auth_snapshot().status, Status::signed_out);
}

}  // namespace
}  // namespace tovalin
