// The start-up network stage against the stand-in's account service: the session check's
// outcomes as the snapshot reports them, both bounds, and the late answer of a check the stage
// gave up on.
#include "program/startup_network.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <future>
#include <memory>

#include "auth/account_api.hpp"
#include "platform/memory/memory_secret_store.hpp"
#include "support/auth_rig.hpp"

namespace tovalin {
namespace {

using namespace std::chrono_literals;
using Status = AuthSnapshot::Status;
using testing::AuthRig;

// An account rig whose secret store lives in memory, so a test can put a token there before the
// stage runs and read afterwards what is left. The cast in keychain() holds because the
// constructor passes in exactly that store type.
struct StageRig : AuthRig {
    StageRig() : AuthRig(std::make_unique<platform::MemorySecretStore>()) {}
    platform::MemorySecretStore& keychain() { return static_cast<platform::MemorySecretStore&>(*store); }
    std::optional<std::string> saved() { return keychain().get(item); }

    // Runs the whole stage as a coroutine on the runtime and hands its outcome back to the test
    // thread through a promise. The completion handler shares ownership of the promise, so it
    // stays valid until the outcome is set.
    StartupNetworkOutcome run(StartupNetworkBounds bounds = {}) {
        auto promise = std::make_shared<std::promise<StartupNetworkOutcome>>();
        auto future = promise->get_future();
        asio::co_spawn(
            harness.runtime.io(), run_startup_network(harness.app, bounds),
            [promise](std::exception_ptr, StartupNetworkOutcome outcome) { promise->set_value(std::move(outcome)); });
        // The zero wait just asks whether the outcome is there; the waiting itself is left to the
        // rig's own loop.
        EXPECT_TRUE(wait_for([&] { return future.wait_for(0s) == std::future_status::ready; }));
        return future.get();
    }
    Json tasks(const StartupNetworkOutcome& outcome) { return write_startup_network_task_json(outcome.tasks); }
};

TEST(StartupNetwork, WithoutASavedTokenNothingIsSent) {
    StageRig rig;
    auto outcome = rig.run();
    EXPECT_EQ(rig.tasks(outcome), Json::array());
    EXPECT_EQ(outcome.session_status, StartupSessionStatus::signed_out);
    EXPECT_FALSE(outcome.pet_list_error);
    EXPECT_FALSE(outcome.credits_prefetched);
    EXPECT_TRUE(rig.server.requests().empty());
}

TEST(StartupNetwork, TheCheckOutcomesAsTheSnapshotReportsThem) {
    // token_kept covers two places, the saved token in the store and the bearer token in use; both
    // must survive or both must go.
    struct Case {
        const char* name;
        bool known_token;
        bool stop_service;
        StartupSessionStatus status;
        bool token_kept;
    };
    const Case cases[] = {
        {"confirmed", true, false, StartupSessionStatus::signed_in, true},
        {"401", false, false, StartupSessionStatus::signed_out, false},
        {"service stopped", true, true, StartupSessionStatus::offline_pending, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StageRig rig;
        std::string token = c.known_token ? rig.accounts->issue_token() : "unknown-token";
        rig.keychain().set(rig.item, token);
        // Stopped before the stage starts, the service gives no answer at all. That is no refusal,
        // so the session stays pending and keeps its token.
        if (c.stop_service) rig.server.stop();
        auto outcome = rig.run();
        // Whatever the check decided, the task ended in time.
        EXPECT_EQ(rig.tasks(outcome).dump(), R"([{"id":"session","ok":true}])");
        EXPECT_EQ(outcome.session_status, c.status);
        EXPECT_FALSE(outcome.pet_list_error);
        EXPECT_EQ(rig.saved(), c.token_kept ? std::optional(token) : std::nullopt);
        EXPECT_EQ(rig.auth->current_bearer_token(), c.token_kept ? std::optional(token) : std::nullopt);
    }
}

// The reply is held, so nothing but a bound can end the check. Each case pairs a 300 ms bound with
// one of 10 s, far enough apart that the short one fires first.
TEST(StartupNetwork, ACheckCutOffByEitherBoundLeavesTheSessionUnverifiedWithItsToken) {
    struct Case {
        const char* name;
        StartupNetworkBounds bounds;
        const char* tasks;
        std::optional<std::string> pet_list_error;
    };
    // The first bound is the wall clock, the second the session check's own limit. With {10s,
    // 300ms} the session task is listed as timed out after 0.3s and the pet list has no error;
    // with {300ms, 10s} a wall clock entry stands in its place and the pet list reports an error
    // too.
    const Case cases[] = {
        {"its own limit",
         {10s, 300ms},
         R"([{"id":"session","ok":false,"timedOut":true,"error":"timed out after 0.3s"}])",
         std::nullopt},
        {"the wall clock",
         {300ms, 10s},
         R"([{"id":"startup-wall-clock","ok":false,"timedOut":true,"error":"startup wall clock exceeded 0.3s"}])",
         "startup wall clock exceeded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StageRig rig;
        auto token = rig.accounts->issue_token();
        rig.keychain().set(rig.item, token);
        // A 401 is the answer that would drop the token, so a kept token shows that the answer
        // played no part.
        standin::Reply held = standin::Reply::json(401, "{}");
        held.hold = true;
        rig.server.queue("GET", "/api/auth/get-session", held);
        auto outcome = rig.run(c.bounds);
        EXPECT_EQ(rig.tasks(outcome).dump(), c.tasks);
        EXPECT_EQ(outcome.pet_list_error, c.pet_list_error);
        EXPECT_EQ(outcome.session_status, StartupSessionStatus::offline_pending);
        EXPECT_EQ(rig.status(), Status::offline_pending_verification);
        EXPECT_EQ(rig.auth->current_bearer_token(), token);
        EXPECT_EQ(rig.saved(), token);
        // Released after the checks above, so the 401 cannot have influenced them.
        rig.server.release_held();
    }
}

// Plays the stage's steps by hand, because the order matters: load the token, start the check,
// give it up, and then let its answer through.
TEST(StartupNetwork, TheLateAnswerOfAnAbandonedCheckIsDropped) {
    StageRig rig;
    auto token = rig.accounts->issue_token();
    rig.keychain().set(rig.item, token);
    load_saved_bearer_token(rig.harness.app, *rig.auth);
    standin::Reply held = standin::Reply::json(401, "{}");
    held.hold = true;
    rig.server.queue("GET", "/api/auth/get-session", held);

    auto check = std::make_shared<StartupSessionCheck>();
    // Written by the completion handler and read by the test thread, hence atomic.
    std::atomic<bool> done{false};
    asio::co_spawn(rig.harness.runtime.io(), verify_startup_session(rig.harness.app, check),
                   [&](std::exception_ptr) { done = true; });
    ASSERT_TRUE(rig.server.wait_for_held(1, 10s));
    abandon_startup_session_check(rig.harness.app, *check);
    ASSERT_TRUE(rig.wait_for([&] { return rig.status() == Status::offline_pending_verification; }));
    rig.server.release_held();
    // Waiting for the coroutine to end makes sure the 401 has been dealt with; without it the
    // checks below could pass just because the answer was still on its way.
    ASSERT_TRUE(rig.wait_for([&] { return done.load(); }));
    // The 401 came for a check nobody waits for: the session keeps its token.
    EXPECT_EQ(rig.status(), Status::offline_pending_verification);
    EXPECT_EQ(rig.auth->current_bearer_token(), token);
    EXPECT_EQ(rig.saved(), token);
}

}  // namespace
}  // namespace tovalin
