// The saved sign-in in a real keyring: gnome-keyring on a private session bus, started by the
// test command with a temporary HOME. Items use a test service name, never the app's own.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cstdlib>

#include "auth/account_api.hpp"
#include "platform/secret_store.hpp"
#include "support/auth_rig.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"

namespace tovalin {
namespace {

using Status = AuthSnapshot::Status;
using testing::AuthRig;

// One item per test, so tests running side by side never share one.
platform::SecretItem test_item() {
    return {"com.tovalin.desktop.test",
            std::string("session-bearer-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()};
}

std::optional<std::string> lookup(platform::SecretStore& store) {
    auto read = store.read(test_item(), {});
    EXPECT_TRUE(read) << read.error();
    return read ? *read : std::nullopt;
}

struct KeyringRig : AuthRig {
    KeyringRig() : AuthRig(platform::make_libsecret_store(), timings(), test_item()) {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) ADD_FAILURE() << "keyring tests need their own session bus";
        (void)store->remove(test_item(), {});
    }
    ~KeyringRig() { (void)store->remove(test_item(), {}); }
    static AuthTimings timings() {
        auto t = testing::fast_auth_timings();
        t.verification_limit = std::chrono::milliseconds(500);
        return t;
    }
    // The start-up restore: keychain load, then the session check; true once it has ended.
    bool restore() {
        std::atomic<bool> done{false};
        asio::co_spawn(harness.runtime.io(), restore_session_at_startup(harness.app),
                       [&](std::exception_ptr) { done = true; });
        return wait_for([&] { return done.load(); });
    }
    std::optional<std::string> saved() { return lookup(*store); }
};

TEST(LibsecretStore, WritesReadsAndDeletesOneItem) {
    auto store = platform::make_libsecret_store();
    ASSERT_TRUE(store->open(test_item(), {}));
    (void)store->remove(test_item(), {});
    EXPECT_EQ(lookup(*store), std::nullopt);
    ASSERT_TRUE(store->write(test_item(), " tok en ", {}));
    EXPECT_EQ(lookup(*store), " tok en ");
    ASSERT_TRUE(store->write(test_item(), "second", {}));
    EXPECT_EQ(lookup(*store), "second");
    EXPECT_EQ(store->remove(test_item(), {}), true);
    EXPECT_EQ(store->remove(test_item(), {}), false);
}

TEST(StartupVerification, OutcomesTable) {
    enum class Saved { service_token, unknown_token };
    struct Case {
        const char* name;
        std::optional<standin::Reply> reply;  // none: the service's own answer
        bool stop_service;
        Saved saved;
        Status status;
        bool token_kept;
    };
    standin::Reply held = standin::Reply::json(200, "{}");
    held.hold = true;
    standin::Reply rotated = standin::Reply::json(
        200, R"({"user":{"id":"user-sample-1","name":"Sample Owner","email":"owner@example.com"}})");
    rotated.headers.emplace_back("set-auth-token", "rotated-token");
    Case cases[] = {
        {"confirmed", std::nullopt, false, Saved::service_token, Status::signed_in, true},
        {"401", std::nullopt, false, Saved::unknown_token, Status::signed_out, false},
        {"service stopped", std::nullopt, true, Saved::service_token, Status::offline_pending_verification, true},
        {"user null", standin::Reply::json(200, R"({"user":null})"), false, Saved::service_token, Status::signed_out,
         false},
        {"non-JSON 2xx", standin::Reply::json(200, "<html>"), false, Saved::service_token,
         Status::offline_pending_verification, true},
        {"503", standin::Reply::json(503, ""), false, Saved::service_token, Status::offline_pending_verification, true},
        {"held past the limit", held, false, Saved::service_token, Status::offline_pending_verification, true},
        {"token rotation", rotated, false, Saved::service_token, Status::signed_in, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyringRig rig;
        std::string token = c.saved == Saved::service_token ? rig.accounts->issue_token() : "unknown-token";
        ASSERT_TRUE(rig.store->write(test_item(), token, {}));
        if (c.reply) rig.server.queue("GET", "/api/auth/get-session", *c.reply);
        if (c.stop_service) rig.server.stop();
        ASSERT_TRUE(rig.restore());
        rig.server.release_held();
        EXPECT_EQ(rig.status(), c.status);
        bool rotation = std::string_view(c.name) == "token rotation";
        std::optional<std::string> expected =
            c.token_kept ? std::optional(rotation ? "rotated-token" : token) : std::nullopt;
        EXPECT_EQ(rig.saved(), expected);
        EXPECT_EQ(rig.auth->current_bearer_token(), expected);
        if (c.status == Status::offline_pending_verification) {
            EXPECT_EQ(write_auth_snapshot_json(rig.auth->auth_snapshot())["user"], Json(nullptr));
        }
    }
}

TEST(StartupVerification, ASignInMeanwhileDropsIt) {
    KeyringRig rig;
    ASSERT_TRUE(rig.store->write(test_item(), rig.accounts->issue_token(), {}));
    standin::Reply held = standin::Reply::json(200, R"({"user":null})");
    held.hold = true;
    rig.server.queue("GET", "/api/auth/get-session", held);
    std::atomic<bool> done{false};
    asio::co_spawn(rig.harness.runtime.io(), restore_session_at_startup(rig.harness.app),
                   [&](std::exception_ptr) { done = true; });
    ASSERT_TRUE(rig.server.wait_for_held(1, std::chrono::seconds(10)));
    ASSERT_TRUE(rig.harness.call("start_account_login").ok);
    ASSERT_TRUE(rig.wait_for([&] { return rig.auth->exchanges_finished() >= 1; }));
    ASSERT_EQ(rig.status(), Status::signed_in);
    auto fresh = rig.auth->current_bearer_token();
    rig.server.release_held();
    ASSERT_TRUE(rig.wait_for([&] { return done.load(); }));
    // The "no session" answer belonged to the old token: dropped.
    EXPECT_EQ(rig.status(), Status::signed_in);
    EXPECT_EQ(rig.saved(), fresh);
}

TEST(BrowserSignInKeyring, TheTokenLandsInTheKeyring) {
    KeyringRig rig;
    ASSERT_TRUE(rig.harness.call("start_account_login").ok);
    ASSERT_TRUE(rig.wait_for([&] { return rig.auth->exchanges_finished() >= 1; }));
    ASSERT_EQ(rig.status(), Status::signed_in);
    EXPECT_EQ(rig.saved(), rig.auth->current_bearer_token());
    ASSERT_TRUE(rig.harness.call("sign_out_account").ok);
    EXPECT_EQ(rig.saved(), std::nullopt);
}

// Run in a child process whose session bus address leads nowhere.
TEST(KeyringUnavailable, LoadReportsWhatIsWrong) {
    if (!std::getenv("TOVALIN_TEST_NO_BUS_CHILD")) {
        testing::ChildProcess child(
            {"/proc/self/exe", "--gtest_filter=KeyringUnavailable.*"},
            {"TOVALIN_TEST_NO_BUS_CHILD=1", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"});
        EXPECT_EQ(child.wait(std::chrono::seconds(60)), 0);
        return;
    }
    KeyringRig rig;
    load_saved_bearer_token(rig.harness.app, *rig.auth);
    auto snapshot = rig.auth->auth_snapshot();
    EXPECT_EQ(snapshot.status, Status::error);
    EXPECT_NE(snapshot.message.find("Secret Service"), std::string::npos) << snapshot.message;
    std::printf("no session bus: %s\n", snapshot.message.c_str());
    EXPECT_EQ(rig.auth->current_bearer_token(), std::nullopt);
}

}  // namespace
}  // namespace tovalin

namespace tovalin {
namespace {

using namespace std::chrono_literals;

// Runs the LockedKeyring test `filter` again in a child process with a session bus and a keyring
// daemon of its own, whose login collection is locked before the test starts.
void run_with_a_locked_keyring(const std::string& filter, std::chrono::seconds bound) {
    testing::TempHome home;
    auto exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string script =
        "echo -n seed | secret-tool store --label=seed service com.tovalin.desktop.test account seed || exit 91; "
        "secret-tool lock --collection=login >/dev/null 2>&1; "
        "exec \"$0\" --gtest_filter=LockedKeyring." +
        filter;
    testing::ChildProcess child(
        {"dbus-run-session", "--", TOVALIN_SOURCE_DIR "/scripts/keyring-session.sh", "sh", "-c", script, exe},
        {"TOVALIN_TEST_LOCKED_CHILD=1", "HOME=" + home.root().string(),
         "XDG_DATA_HOME=" + (home.root() / ".local/share").string()});
    EXPECT_EQ(child.wait(bound), 0);
}

// A keyring that is locked refuses the new token: run in a child process with a session bus
// and a keyring daemon of its own, locked before the test starts.
TEST(LockedKeyring, TheExchangeEndsInTheErrorStateAndKeepsTheOldToken) {
    if (!std::getenv("TOVALIN_TEST_LOCKED_CHILD")) return run_with_a_locked_keyring("TheExchangeEnds*", 90s);
    testing::AuthRig rig(platform::make_libsecret_store(), testing::fast_auth_timings(),
                         {"com.tovalin.desktop.test", "locked"});
    rig.auth->set_bearer_token("old");
    ASSERT_TRUE(rig.harness.call("start_account_login").ok);
    ASSERT_TRUE(rig.wait_for([&] { return rig.auth->exchanges_finished() >= 1; }));
    auto snapshot = rig.auth->auth_snapshot();
    std::printf("locked keyring: %s\n", snapshot.message.c_str());
    EXPECT_EQ(snapshot.status, AuthSnapshot::Status::error);
    EXPECT_TRUE(snapshot.message.starts_with("Could not save sign-in to the system keychain: ")) << snapshot.message;
    EXPECT_NE(snapshot.message.find("locked"), std::string::npos) << snapshot.message;
    EXPECT_EQ(rig.auth->current_bearer_token(), "old");
}

// The same locked keyring, with a person at the display: the save waits while the keyring's
// unlock prompt (gcr's prompter under the test's X display) is open, here for 20 s, well past
// the bound of other keychain calls, and the sign-in completes once the password is typed.
TEST(LockedKeyring, ASignInWaitsWhileThePersonTakesTwentySecondsToUnlock) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display for the keyring's unlock prompt";
    if (!std::getenv("TOVALIN_TEST_LOCKED_CHILD")) return run_with_a_locked_keyring("ASignInWaits*", 150s);
    auto timings = testing::fast_auth_timings();
    timings.keychain_unlock_prompt = AuthTimings{}.keychain_unlock_prompt;
    const platform::SecretItem item{"com.tovalin.desktop.test", "unlocked-late"};
    testing::AuthRig rig(platform::make_libsecret_store(), timings, item);
    ASSERT_TRUE(rig.harness.call("start_account_login").ok);
    auto prompt_open = [] {
        return !testing::output_of("xdotool search --onlyvisible --name 'Unlock Login Keyring' 2>/dev/null").empty();
    };
    ASSERT_TRUE(rig.wait_for(prompt_open, std::chrono::seconds(30))) << "no unlock prompt appeared";
    // The person reads the prompt and types the password 20 s later.
    (void)rig.wait_for([] { return false; }, std::chrono::seconds(20));
    EXPECT_EQ(rig.auth->exchanges_finished(), 0u);
    EXPECT_EQ(rig.status(), Status::signing_in);
    ASSERT_EQ(std::system("xdotool type --delay 30 test && xdotool key Return"), 0);
    ASSERT_TRUE(rig.wait_for([&] { return rig.auth->exchanges_finished() >= 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(rig.status(), Status::signed_in) << rig.auth->auth_snapshot().message;
    auto saved = rig.store->read(item, {});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, rig.auth->current_bearer_token());
    EXPECT_TRUE(saved->has_value());
    (void)rig.store->remove(item, {});
}

}  // namespace
}  // namespace tovalin
