// Browser sign-in, token exchange and sign-out over real loopback HTTP against the stand-in's
// account service, with an in-memory keychain.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "auth/listener.hpp"
#include "platform/memory/memory_secret_store.hpp"
#include "support/auth_rig.hpp"
#include "window/control_panel_navigation.hpp"

namespace tovalin {
namespace {

using Op = platform::MemorySecretStore::Op;
using Status = AuthSnapshot::Status;
using testing::AuthRig;

// The rig with the in-memory store built in, plus shortcuts for starting a sign-in and waiting for
// its exchange.
struct MemoryRig : AuthRig {
    explicit MemoryRig(AuthTimings timings = testing::fast_auth_timings())
        : AuthRig(std::make_unique<platform::MemorySecretStore>(), timings) {}
    // The static cast relies on the constructor above, which passes in this very store type.
    platform::MemorySecretStore& memory() { return static_cast<platform::MemorySecretStore&>(*store); }
    // Empty when the store has no entry for the rig's item, which is how tests see that a token
    // was removed or never written.
    std::optional<std::string> saved() { return memory().get(item); }

    // Starts a sign-in through the dispatcher; the "browser" follows the page to the callback.
    void sign_in() {
        // A failed assertion here leaves only this helper; the calling test goes on and fails at
        // its next wait.
        auto reply = harness.call("start_account_login");
        ASSERT_TRUE(reply.ok) << reply.value;
    }
    // The count runs over the rig's whole life and includes exchanges whose result was dropped, so
    // a test with two sign-ins waits for 1 and then 2. False means the wait ran out.
    bool exchanges_done(std::uint64_t n) {
        return wait_for([&] { return auth->exchanges_finished() >= n; });
    }
};

std::string token_body(const std::string& token) {
    return R"({"token":")" + token +
           R"(","user":{"id":"user-sample-1","name":"Sample Owner","email":"owner@example.com"}})";
}

TEST(BrowserSignIn, WholeSignInOverLoopbackHttp) {
    MemoryRig rig;
    rig.sign_in();
    ASSERT_TRUE(rig.wait_for([&] { return rig.status() == Status::signed_in; }));
    // The exchange is also awaited to its end, so the checks below do not read the store or the
    // active-login flag while it is still at work.
    ASSERT_TRUE(rig.exchanges_done(1));

    // The visit ends at the listener, after the service's page has sent the browser on, so the
    // status and body are those of the callback answer.
    auto visits = rig.browser->visits();
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].status, 200);
    EXPECT_EQ(
        visits[0].body,
        "<html><body><p>Tovalin sign-in complete. You can close this tab and return to Tovalin.</p></body></html>");

    auto bearer = rig.auth->current_bearer_token();
    ASSERT_TRUE(bearer);
    // The token in use and the stored one must be the same; the assertion above has ruled out that
    // both are empty.
    EXPECT_EQ(rig.saved(), bearer);
    EXPECT_TRUE(rig.accounts->token_valid(*bearer));
    EXPECT_EQ(rig.auth->auth_snapshot().user->email, "owner@example.com");
    EXPECT_FALSE(rig.auth->has_active_login());
    // Status events may arrive after the state has changed, so both are awaited before their order
    // is compared.
    ASSERT_TRUE(rig.wait_for([&] { return rig.account_statuses().size() == 2; }));
    EXPECT_EQ(rig.account_statuses(), (std::vector<std::string>{"signingIn", "signedIn"}));
    EXPECT_EQ(rig.account_events()[0]["message"], "Waiting for your browser to finish sign-in\u2026");

    // A finished sign-in also leaves a navigation request for the control panel and shows its
    // window.
    auto navigation = pending_control_panel_navigation(rig.harness.app);
    ASSERT_TRUE(navigation);
    EXPECT_EQ(navigation->tab, "pets");
    EXPECT_TRUE(rig.harness.shell.window_system.find("control-panel")->visible);

    // What the service saw: the page with the proof key, one exchange with the verifier.
    auto page = rig.requests_to("/auth/tauri");
    ASSERT_EQ(page.size(), 1u);
    EXPECT_TRUE(page[0].query.starts_with("client_id=tovalin-tauri&state=")) << page[0].query;
    auto exchange = rig.requests_to("/api/auth/tauri/token");
    ASSERT_EQ(exchange.size(), 1u);
    EXPECT_EQ(exchange[0].header("content-type"), "application/json");
    // The code and verifier in the body identify this sign-in, so no bearer header goes with it.
    EXPECT_FALSE(exchange[0].has_header("authorization"));
}

TEST(TokenExchange, RepliesTable) {
    const std::string long_text(1000, 'z');
    const std::string kUnsendable = "Unexpected sign-in response: the token cannot be sent in a header";
    // One reply of the token endpoint and what must follow from it: an error text, or a sign-in
    // with the token in the last field.
    struct Case {
        const char* name;
        standin::Reply reply;
        std::optional<std::string> error;  // else signed in
        std::string saved;                 // the keychain afterwards
    };
    // The body's token is the same in every reply built here, so the token that ends up saved
    // tells whether the header or the body was used.
    auto with_header = [](std::string value) {
        standin::Reply r = standin::Reply::json(200, token_body("from-body"));
        r.headers.emplace_back("set-auth-token", std::move(value));
        return r;
    };
    standin::Reply plain_long{502, {}, long_text};
    plain_long.content_type = "text/plain";
    standin::Reply cut = standin::Reply::json(200, token_body("from-body"));
    // The reply breaks off long before its JSON is complete, so a success status alone must not
    // replace the old token.
    cut.break_after = 10;
    // The size limit is inclusive: a body token of 8192 characters is stored and one of 8193 is
    // refused. An oversized header is only passed over, so the body's token is used. Rows with an
    // error expect "old" to remain in the keychain.
    Case cases[] = {
        {"401 with message", standin::Reply::json(401, R"({"message":"Code expired"})"),
         "Sign-in failed (HTTP 401 Unauthorized): Code expired", "old"},
        {"empty 500", standin::Reply::json(500, ""),
         "Sign-in failed (HTTP 500 Internal Server Error). Check your connection to the Tovalin production API "
         "(ORIGIN).",
         "old"},
        {"long text body", plain_long, "Sign-in failed (HTTP 502 Bad Gateway): " + std::string(200, 'z'), "old"},
        {"2xx without user", standin::Reply::json(200, R"({"token":"t"})"),
         "Unexpected sign-in response: missing field `user`", "old"},
        {"2xx cut short", cut, "Unexpected sign-in response: ", "old"},
        {"header token wins", with_header("from-header"), std::nullopt, "from-header"},
        {"non-ASCII header ignored", with_header("h\xC3\xA9llo"), std::nullopt, "from-body"},
        {"blank header ignored", with_header("  "), std::nullopt, "from-body"},
        // A token that cannot be sent as a header is refused, not stored.
        {"token with CR LF", standin::Reply::json(200, token_body(R"(abc\r\nX-Injected: 1)")), kUnsendable, "old"},
        {"token with a control character", standin::Reply::json(200, token_body(R"(abc\u0001)")), kUnsendable, "old"},
        {"token past 8 KiB", standin::Reply::json(200, token_body(std::string(8 * 1024 + 1, 't'))), kUnsendable, "old"},
        {"token of 8 KiB", standin::Reply::json(200, token_body(std::string(8 * 1024, 't'))), std::nullopt,
         std::string(8 * 1024, 't')},
        {"long header ignored", with_header(std::string(8 * 1024 + 1, 'h')), std::nullopt, "from-body"},
    };
    // Each row gets a rig of its own, with "old" both in the store and in use, so a failed
    // exchange can be seen to leave the earlier sign-in as it was.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryRig rig;
        rig.memory().set(rig.item, "old");
        rig.auth->set_bearer_token("old");
        rig.server.queue("POST", "/api/auth/tauri/token", c.reply);
        rig.sign_in();
        ASSERT_TRUE(rig.exchanges_done(1));
        auto snapshot = rig.auth->auth_snapshot();
        if (c.error) {
            std::string expected = *c.error;
            // The server's port is known only at run time, so the six-letter placeholder in the
            // table is replaced with its real origin here.
            if (auto at = expected.find("ORIGIN"); at != std::string::npos)
                expected.replace(at, 6, rig.server.origin());
            EXPECT_EQ(snapshot.status, Status::error);
            // Only the beginning is compared, because the cut-off reply's message ends in an error
            // detail that the table does not spell out.
            EXPECT_TRUE(snapshot.message.starts_with(expected)) << snapshot.message;
            EXPECT_TRUE(snapshot.recoverable);
            EXPECT_EQ(rig.auth->current_bearer_token(), "old");
        } else {
            EXPECT_EQ(snapshot.status, Status::signed_in);
            // In the success rows one expected value serves for both the token in use and, below,
            // the stored one.
            EXPECT_EQ(rig.auth->current_bearer_token(), c.saved);
        }
        EXPECT_EQ(rig.saved(), c.saved);
        EXPECT_FALSE(rig.auth->has_active_login());
    }
}

TEST(TokenExchange, ARefusingKeychainGivesTheErrorStateAndKeepsTheOldToken) {
    MemoryRig rig;
    rig.memory().set(rig.item, "old");
    rig.auth->set_bearer_token("old");
    // The service accepts the sign-in and only the store refuses. The new token may come into use
    // only after it has been written, otherwise the running program and the keychain would hold
    // different tokens.
    rig.memory().fail_on(Op::write, "the keyring is locked (unlock it and try again)");
    rig.sign_in();
    ASSERT_TRUE(rig.exchanges_done(1));
    EXPECT_EQ(rig.auth->auth_snapshot(),
              AuthSnapshot::error("Could not save sign-in to the system keychain: the keyring is locked (unlock it and "
                                  "try again)"));
    EXPECT_EQ(rig.auth->current_bearer_token(), "old");
    EXPECT_EQ(rig.saved(), "old");
}

// A keyring that is locked asks the person for its password before it stores the token: the
// save waits while that prompt is open (past the bound of other keychain calls), and fails with
// the usual text only once the prompt's own time is up.
TEST(TokenExchange, ALockedKeyringWaitsForItsUnlockPrompt) {
    auto timings = testing::fast_auth_timings();
    // The two bounds lie far apart, 200 ms for ordinary keychain calls and 120 s for the prompt,
    // so the 800 ms pause below falls well past the first and well inside the second.
    timings.keychain_under_gate = std::chrono::milliseconds(200);
    timings.keychain_unlock_prompt = std::chrono::seconds(120);
    {
        MemoryRig rig(timings);
        rig.memory().lock();
        rig.sign_in();
        // Waits until the write is really blocked on the lock, so the pause that follows measures
        // the prompt and not the earlier steps of the sign-in.
        ASSERT_TRUE(rig.memory().wait_for_write_waiting_for_unlock(std::chrono::seconds(20)));
        // The person types the password well after the ordinary bound.
        std::this_thread::sleep_for(4 * timings.keychain_under_gate);
        EXPECT_FALSE(rig.auth->exchanges_finished() >= 1);
        rig.memory().unlock();
        ASSERT_TRUE(rig.exchanges_done(1));
        EXPECT_EQ(rig.auth->auth_snapshot().status, Status::signed_in);
        EXPECT_EQ(rig.saved(), rig.auth->current_bearer_token());
        // The comparison above would also hold if both tokens were missing, so the presence of one
        // is checked separately.
        EXPECT_TRUE(rig.saved());
    }
    // Now nobody unlocks the store, so the save must fail when the prompt's 300 ms are over; the
    // message gives that bound as 0.3 s.
    timings.keychain_unlock_prompt = std::chrono::milliseconds(300);
    MemoryRig rig(timings);
    rig.memory().lock();
    rig.sign_in();
    ASSERT_TRUE(rig.exchanges_done(1));
    EXPECT_EQ(rig.auth->auth_snapshot(),
              AuthSnapshot::error("Could not save sign-in to the system keychain: the keyring did not answer within "
                                  "0.3 s (it may be locked and waiting for its password)"));
    EXPECT_EQ(rig.saved(), std::nullopt);
}

TEST(TokenExchange, CancelDuringAHeldExchangeWritesNothing) {
    MemoryRig rig;
    standin::Reply held = standin::Reply::json(200, token_body("late"));
    held.hold = true;
    rig.server.queue("POST", "/api/auth/tauri/token", held);
    rig.sign_in();
    // The cancel must come after the request has reached the service; sent earlier, it would test
    // a sign-in with no exchange running.
    ASSERT_TRUE(rig.server.wait_for_held(1, std::chrono::seconds(10)));
    ASSERT_TRUE(rig.harness.call("cancel_account_login").ok);
    rig.server.release_held();
    // A dropped exchange is counted as finished too. Waiting for it makes the zero writes below
    // final and not just early.
    ASSERT_TRUE(rig.exchanges_done(1));
    EXPECT_EQ(rig.status(), Status::signed_out);
    EXPECT_EQ(rig.memory().writes(), 0);
    EXPECT_EQ(rig.auth->current_bearer_token(), std::nullopt);
}

TEST(TokenExchange, ANewStartDuringAHeldExchangeDropsTheOldOne) {
    MemoryRig rig;
    standin::Reply held = standin::Reply::json(200, token_body("late"));
    held.hold = true;
    // Only one reply is queued, so it goes to the first exchange and the second gets the service's
    // normal answer.
    rig.server.queue("POST", "/api/auth/tauri/token", held);
    rig.sign_in();
    ASSERT_TRUE(rig.server.wait_for_held(1, std::chrono::seconds(10)));
    rig.sign_in();
    // The first exchange is still held, so the one counted here belongs to the second sign-in.
    ASSERT_TRUE(rig.exchanges_done(1));
    ASSERT_EQ(rig.status(), Status::signed_in);
    auto second = rig.auth->current_bearer_token();
    rig.server.release_held();
    // The late reply has now been handled as well, so any change it made to the token or the store
    // would show below.
    ASSERT_TRUE(rig.exchanges_done(2));
    EXPECT_EQ(rig.auth->current_bearer_token(), second);
    EXPECT_EQ(rig.saved(), second);
    // The single write is the second sign-in's; the token "late" was never stored.
    EXPECT_EQ(rig.memory().writes(), 1);
}

TEST(BrowserSignIn, TheServiceSendsBackAWrongStateOrNoCode) {
    for (auto mode :
         {standin::AccountService::CallbackMode::wrong_state, standin::AccountService::CallbackMode::no_code}) {
        MemoryRig rig;
        rig.accounts->set_callback_mode(mode);
        rig.sign_in();
        // The visits are read without a wait, so the browser must have finished following the page
        // by the time the login call returns.
        auto visits = rig.browser->visits();
        ASSERT_EQ(visits.size(), 1u);
        EXPECT_EQ(visits[0].status, 400);
        // The rejected callback is an error only for the browser: the attempt stays open and
        // nothing was sent to the token endpoint.
        EXPECT_EQ(rig.status(), Status::signing_in);
        EXPECT_TRUE(rig.auth->has_active_login());
        EXPECT_TRUE(rig.requests_to("/api/auth/tauri/token").empty());
        // The attempt still listens: the right callback completes it.
        rig.accounts->set_callback_mode(standin::AccountService::CallbackMode::normal);
        // This calls the login command again, which opens the page anew, now with the service
        // sending a proper callback.
        rig.sign_in();
        ASSERT_TRUE(rig.wait_for([&] { return rig.status() == Status::signed_in; }));
    }
}

TEST(SignOut, LocalFirstThenRemoteWithTheOldToken) {
    MemoryRig rig;
    // The token is issued by the service, so that its validity there can be checked after the
    // sign-out.
    std::string token = rig.accounts->issue_token();
    rig.memory().set(rig.item, token);
    rig.auth->set_bearer_token(token);
    // Puts the signed-in state in place directly, without going through a browser sign-in.
    rig.auth->store_snapshot(AuthSnapshot::signed_in({"user-sample-1", "n", "e", {}, {}}));

    auto reply = rig.harness.call("sign_out_account");
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, Json(nullptr));
    EXPECT_EQ(rig.status(), Status::signed_out);
    EXPECT_EQ(rig.saved(), std::nullopt);
    EXPECT_EQ(rig.auth->current_bearer_token(), std::nullopt);
    auto sent = rig.requests_to("/api/auth/sign-out");
    ASSERT_EQ(sent.size(), 1u);
    // The local copies are gone by now, yet the request carried the old token, so the sign-out has
    // to keep it for the remote call before clearing them.
    EXPECT_EQ(sent[0].header("authorization"), "Bearer " + token);
    EXPECT_FALSE(rig.accounts->token_valid(token));

    // A second sign-out has no token and sends nothing.
    ASSERT_TRUE(rig.harness.call("sign_out_account").ok);
    EXPECT_EQ(rig.requests_to("/api/auth/sign-out").size(), 1u);
}

TEST(BrowserSignIn, AnOpenerThatFailsLeavesTheAttemptListening) {
    // Records the address it was given and reports a failure, like a desktop without a working
    // browser command.
    struct FailingOpener : platform::UrlOpener {
        tovalin::Status open(std::string_view url) override {
            // The opener may be called from a thread other than the test's, so the address is
            // written and read under the mutex.
            std::lock_guard lock(mutex);
            last = url;
            return fail("xdg-open exited with status 3");
        }
        std::mutex mutex;
        std::string last;
    };
    auto failing = std::make_unique<FailingOpener>();
    // Ownership moves into the rig on the next statement; this plain pointer is kept to read the
    // address afterwards and is valid only while the rig keeps the opener.
    auto* opener = failing.get();
    AuthRig rig(std::make_unique<platform::MemorySecretStore>(), testing::fast_auth_timings(), bearer_token_entry(),
                std::move(failing));
    auto reply = rig.harness.call("start_account_login");
    // The caller is told of the failure, but the attempt is not withdrawn: the state stays at
    // signing in and the listener can still take the callback.
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "xdg-open exited with status 3");
    EXPECT_EQ(rig.status(), Status::signing_in);
    // The user opens the page by hand.
    testing::CurlBrowser by_hand;
    std::string url;
    {
        std::lock_guard lock(opener->mutex);
        url = opener->last;
    }
    ASSERT_TRUE(by_hand.open(url));
    ASSERT_TRUE(rig.wait_for([&] { return rig.status() == Status::signed_in; }));
}

TEST(SignOut, StillSignedOutWhenTheServiceFailsOrIsGone) {
    // Variant 0 answers with HTTP 500, 1 stops the server before the call, and 2 answers with HTTP
    // 401.
    for (int variant : {0, 1, 2}) {
        bool gone = variant == 1;
        SCOPED_TRACE(variant == 0 ? "HTTP 500" : variant == 1 ? "unreachable" : "HTTP 401");
        MemoryRig rig;
        rig.memory().set(rig.item, "tok");
        rig.auth->set_bearer_token("tok");
        // The starting state is the offline one, so signing out must also work when the account
        // was never confirmed in this run.
        rig.auth->store_snapshot(AuthSnapshot::offline_pending());
        if (gone) {
            rig.server.stop();
        } else {
            rig.server.queue("POST", "/api/auth/sign-out", standin::Reply::json(variant == 0 ? 500 : 401, "{}"));
        }
        auto reply = rig.harness.call("sign_out_account");
        ASSERT_TRUE(reply.ok);
        EXPECT_EQ(rig.status(), Status::signed_out);
        EXPECT_EQ(rig.saved(), std::nullopt);
        // A stopped server cannot record a request, so the count is checked only for the variants
        // that answer.
        if (!gone) {
            EXPECT_EQ(rig.requests_to("/api/auth/sign-out").size(), 1u);
        }
    }
}

}  // namespace
}  // namespace tovalin
