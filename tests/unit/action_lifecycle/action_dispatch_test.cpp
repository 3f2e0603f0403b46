/*
 * Tests how queued actions move through the generation and processing pools, and the queue
 * snapshot, poller wake and attempt ids beside them. A test queues jobs, kicks the dispatcher,
 * settles, and then reads from `started` which attempts were begun. Later stages are played by
 * applying lifecycle events by hand. Pools and the `started` record are shared with the
 * dispatcher, so they are read and changed under their mutexes, and those locks are released
 * before settling.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <future>

#include "action_lifecycle/commands.hpp"
#include "action_lifecycle/runtime.hpp"
#include "support/action_test_env.hpp"

using namespace tovalin;
using namespace tovalin::test;

namespace {

// Adds shorthand for queueing, dispatching and moving attempts on. An attempt id appears both in
// the job and in its events, and the two must agree.
struct ActionDispatchTest : ActionTestApp {
    // Queues a cloud generation for the key as teaching does.
    ActionJob teach(const std::string& key, const std::string& attempt) {
        ActionJob job{pet, key, attempt};
        RuntimeGuard guard(*app);
        auto it = guard.map().find({pet, key});
        // An action that has no entry in the map yet starts from a fresh runtime.
        auto current = it == guard.map().end() ? fresh_action_runtime(pet, key) : it->second;
        // Success here does not prove that the job was queued: a second attempt for a busy action
        // is dropped without an error.
        auto applied = enqueue_generation_job(guard, current, job, ev::UserQueued{attempt, GenerationMode::Real});
        EXPECT_TRUE(applied) << applied.error();
        return job;
    }
    void kick_and_settle() {
        kick_action_dispatch(*app);
        settle();
    }
    std::vector<std::string> started_generation() {
        std::lock_guard lock(started->mutex);
        std::vector<std::string> out;
        for (const auto& j : started->generation) out.push_back(j.attempt_id);
        return out;
    }
    void apply(const std::string& key, LifecycleEvent e) {
        // Moves `wall` on before each event, so that successive events do not share one value.
        wall->fetch_add(1000);
        // The assertion leaves only this helper, so a test continues after a refused event.
        ASSERT_TRUE(apply_lifecycle_event(*app, pet, key, std::move(e)));
    }
    // Moves a started generation attempt to generating on task `task`.
    void run_to_generating(const std::string& key, const std::string& attempt, const std::string& task) {
        // The order matters: the attempt starts, then receives its task, and from there cloud
        // events name the task instead of the attempt.
        apply(key, ev::Start{attempt, GenerationMode::Real, ActionSource::Cloud, {}});
        apply(key, ev::TaskCreated{attempt, task});
        apply(key, ev::Cloud{task, ev::CloudGenerating{}});
    }
};

// Ten distinct keys, more than the highest limit of 8, so that some jobs must stay waiting in
// every case.
const char* kKeys[] = {"sit_idle",  "lick_paw",   "tease",       "typing",      "scratch",
                       "hide_seek", "sleep_loop", "look_around", "tongue_boop", "happy_squint"};

}  // namespace

// The limit is 8 only for a signed-in account whose role is exactly "admin". Other case, a
// trailing space, no role or no sign-in each give 1.
TEST_F(ActionDispatchTest, GenerationLimitFollowsTheAdminRoleExactly) {
    struct Case {
        bool signed_in;
        std::optional<std::string> role;
        std::size_t started;
    };
    const Case cases[] = {{true, "admin", 8},  {true, "Admin", 1},      {true, "admin ", 1},
                          {false, "admin", 1}, {true, std::nullopt, 1}, {false, std::nullopt, 1}};
    for (const auto& c : cases) {
        account->set(c.signed_in, c.role);
        {
            auto& pools = work_pools(*app);
            std::lock_guard lock(pools.mutex);
            // Clears the jobs the previous case left active, which would otherwise take up slots.
            // The new jobs go straight into the waiting queue, without runtimes or the enqueue
            // checks.
            pools.generation = {};
            for (int i = 0; i < 10; ++i)
                pools.generation.waiting.push_back(ActionJob{pet, kKeys[i], "g" + std::to_string(i)});
        }
        {
            std::lock_guard lock(started->mutex);
            started->generation.clear();
        }
        // Both locks are released by now, so the dispatcher can take them.
        kick_and_settle();
        EXPECT_EQ(started->generation_count(), c.started) << c.role.value_or("<none>") << " " << c.signed_in;
        // Oldest first.
        EXPECT_EQ(started_generation().front(), "g0");
    }
}

// Follows three jobs through a single generation slot: a1 completes, a2 fails, and each time the
// next in line starts.
TEST_F(ActionDispatchTest, FifoHandOffBeforeThePassAndReleaseOnFailure) {
    teach("sit_idle", "a1");
    teach("tease", "a2");
    teach("scratch", "a3");
    // Two quick kicks: one slot, one start.
    kick_action_dispatch(*app);
    kick_and_settle();
    EXPECT_EQ(started_generation(), std::vector<std::string>{"a1"});

    run_to_generating("sit_idle", "a1", "t1");
    {
        // Held runtime lock: no pass can run, yet the hand-off has already happened.
        RuntimeGuard guard(*app);
        // Completion itself moves a1 from active generation to waiting processing, under the
        // caller's guard. If this were left to a dispatch pass, the checks below would still find
        // a1 in the generation pool.
        auto handed = apply_lifecycle_event_locked(
            guard, pet, "sit_idle", ev::Cloud{"t1", ev::CloudCompleted{"https://cdn/v.mp4", SourceCacheDescriptor{}}});
        ASSERT_TRUE(handed);
        EXPECT_EQ(handed->phase, ActionPhase::ProcessQueued);
        auto& pools = work_pools(*app);
        std::lock_guard lock(pools.mutex);
        EXPECT_TRUE(pools.generation.active.empty());
        ASSERT_EQ(pools.processing.waiting.size(), 1u);
        EXPECT_EQ(pools.processing.waiting.front(), (ActionJob{pet, "sit_idle", "a1", GenerationMode::Real, false}));
    }
    // With the guard gone a pass can run: a2 takes the free generation slot and a1 starts
    // processing.
    settle();
    EXPECT_EQ(started_generation(), (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(started->processing_count(), 1u);

    // generating -> failed frees the slot and kicks: the third job starts.
    run_to_generating("tease", "a2", "t2");
    apply("tease", ev::Cloud{"t2", ev::CloudFailed{"rejected"}});
    settle();
    EXPECT_EQ(started_generation(), (std::vector<std::string>{"a1", "a2", "a3"}));

    // process_queued -> failed leaves the pools alone.
    auto before = snapshot_work_pool(work_pools(*app).processing).active;
    // At this point a1 has left generation, so its failure has no generation slot to free.
    apply("sit_idle", ev::Fail{"a1", "x"});
    settle();
    EXPECT_EQ(snapshot_work_pool(work_pools(*app).processing).active, before);
    EXPECT_EQ(started->processing_count(), 1u);
}

// Covers two ways a job does not stay queued: the action already has one, or its event is refused.
TEST_F(ActionDispatchTest, EnqueueKeepsOneJobPerActionAndTakesBackRefusedOnes) {
    teach("sit_idle", "a1");
    teach("sit_idle", "a2");  // busy: dropped
    {
        RuntimeGuard guard(*app);
        // A raw URL stage without a URL is refused: its job is taken back.
        auto refused =
            enqueue_generation_job(guard, fresh_action_runtime(pet, "tease"), ActionJob{pet, "tease", "b1"},
                                   ev::StageForProcessing{"b1", GenerationMode::Real, ActionSource::RawUrl, ""});
        // The refusal is no error: the call succeeds and returns the runtime still idle, so the
        // phase is what shows it.
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->phase, ActionPhase::Idle);
    }
    auto& pools = work_pools(*app);
    std::lock_guard lock(pools.mutex);
    // No kick is made in this test, so a1 is still waiting. The count of one shows that neither a2
    // nor b1 was left behind.
    ASSERT_EQ(pools.generation.waiting.size(), 1u);
    EXPECT_EQ(pools.generation.waiting.front().attempt_id, "a1");
    EXPECT_TRUE(pools.processing.waiting.empty());
}

// Checks who may read the snapshot and its exact JSON text, including the order of the keys.
TEST_F(ActionDispatchTest, QueueSnapshotJson) {
    for (auto [signed_in, role] : {std::pair<bool, const char*>{true, "Admin"}, {true, " admin"}, {false, "admin"}}) {
        account->set(signed_in, role);
        EXPECT_EQ(get_teach_queue_snapshot_command(*app).error(), Json("queue:forbidden"));
    }
    account->set(true, "admin");
    EXPECT_EQ(get_teach_queue_snapshot_command(*app)->dump(),
              R"({"generation":{"active":[],"waiting":[],"concurrencyLimit":8},)"
              R"("processing":{"active":[],"waiting":[],"concurrencyLimit":1},"pipelineWorkerBusy":false})");
    teach("sit_idle", "a1");
    {
        auto& pools = work_pools(*app);
        std::lock_guard lock(pools.mutex);
        // Put into the pool by hand, so r1 has no runtime and its phase is null below, while a1
        // was taught and shows user_queued.
        work_pool_insert_active(pools.generation, "r1", ActionJob{pet, "tease", "r1"});
    }
    // Beginning an attempt marks the worker busy without adding to the processing lists; a second
    // begin with the same id is refused.
    ASSERT_TRUE(begin_processing_attempt(*app, "p1"));
    EXPECT_FALSE(begin_processing_attempt(*app, "p1"));
    EXPECT_EQ(get_teach_queue_snapshot_command(*app)->dump(),
              R"({"generation":{"active":[{"attemptId":"r1","petId":")" + pet +
                  R"(","actionKey":"tease","phase":null}],"waiting":[{"attemptId":"a1","petId":")" + pet +
                  R"(","actionKey":"sit_idle","phase":"user_queued"}],"concurrencyLimit":8},)"
                  R"("processing":{"active":[],"waiting":[],"concurrencyLimit":1},"pipelineWorkerBusy":true})");
    end_processing_attempt(*app, "p1");
    EXPECT_FALSE(pipeline_worker_busy(*app));
}

TEST_F(ActionDispatchTest, PollerWakeHoldsOnePermit) {
    // Both wakes happen before anyone waits, so the permit has to be kept for a later waiter.
    wake_action_poller(*app);
    wake_action_poller(*app);
    std::promise<std::pair<bool, bool>> outcome;
    asio::co_spawn(
        runtime.executor(),
        [&]() -> asio::awaitable<void> {
            // The first wait takes the stored permit, so its 30 seconds are only an upper bound.
            // The second finds none and times out after a millisecond.
            bool first = co_await action_poller_wake(*app).wait(std::chrono::seconds(30));
            bool second = co_await action_poller_wake(*app).wait(std::chrono::milliseconds(1));
            outcome.set_value({first, second});
        },
        asio::detached);
    // Blocks until the coroutine has set its result, which keeps the promise it captured by
    // reference alive for long enough.
    auto [first, second] = outcome.get_future().get();
    EXPECT_TRUE(first);
    EXPECT_FALSE(second) << "two raises collapse into one permit";
}

TEST(ActionAttemptIds, AreLowerCaseVersionFourUuids) {
    auto id = new_attempt_id();
    // 32 hex digits and 4 dashes. It is an ASSERT because the checks below index into the string.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    // The variant digit has the top bits 10, which leaves 8, 9, a and b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[i], '-');
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
    EXPECT_NE(id, new_attempt_id());
}
