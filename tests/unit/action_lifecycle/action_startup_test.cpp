// Start-up of the action runtime: the stored rows become records, and cloud tasks an earlier
// run left pending go back into the generation pool without any user action.
#include <gtest/gtest.h>

#include "action_lifecycle/runtime.hpp"
#include "action_lifecycle/startup.hpp"
#include "support/action_test_env.hpp"

using namespace tovalin;
using namespace tovalin::test;

namespace {

struct ActionStartupTest : ActionTestApp {
    void insert_row(const std::string& key, const std::string& task_id, const std::string& playable = "NULL") {
        ASSERT_TRUE(
            run_sql("INSERT INTO pet_action (pet_id, action_key, task_id, playable_path, created_at_ms, "
                    "updated_at_ms) VALUES ('" +
                    pet + "', '" + key + "', " + task_id + ", " + playable + ", 1, 1)"));
    }
    ActionRuntime stored(const std::string& key) { return get_action_runtime(*app, pet, key).value(); }
    std::vector<ActionJob> generation_active() {
        auto& pools = work_pools(*app);
        std::lock_guard lock(pools.mutex);
        return snapshot_work_pool(pools.generation).active;
    }
};

TEST_F(ActionStartupTest, PendingCloudTasksResumeOnceAndFinishedWorkStaysFinished) {
    auto clip = write_clip(pet_directory(), "sit_idle");
    insert_row("wave", "'t-wave'");
    insert_row("sit_idle", "NULL", "'" + clip.string() + "'");
    insert_row("jump", "'t-jump'");
    insert_row("spin", "NULL");
    // A job for "jump" is already in the pool: it is not entered twice.
    {
        auto& pools = work_pools(*app);
        std::lock_guard lock(pools.mutex);
        work_pool_insert_active(pools.generation, "earlier", ActionJob{pet, "jump", "earlier"});
    }

    restore_action_runtime(*app);
    EXPECT_EQ(stored("sit_idle").phase, ActionPhase::Ready);
    EXPECT_EQ(stored("wave").phase, ActionPhase::Idle);

    resume_pending_cloud_tasks(*app);
    auto wave = stored("wave");
    EXPECT_EQ(wave.phase, ActionPhase::Queued);
    EXPECT_EQ(wave.task_id, "t-wave");
    ASSERT_TRUE(wave.attempt_id);
    EXPECT_EQ(stored("sit_idle").phase, ActionPhase::Ready);
    EXPECT_EQ(stored("spin").phase, ActionPhase::Idle);
    EXPECT_EQ(stored("jump").phase, ActionPhase::Idle);

    auto active = generation_active();
    ASSERT_EQ(active.size(), 2u);
    auto resumed =
        std::find_if(active.begin(), active.end(), [](const ActionJob& j) { return j.action_key == "wave"; });
    ASSERT_NE(resumed, active.end());
    EXPECT_EQ(resumed->attempt_id, *wave.attempt_id);

    // A second pass finds the resumed record working: nothing new enters the pool.
    resume_pending_cloud_tasks(*app);
    EXPECT_EQ(generation_active().size(), 2u);
    EXPECT_EQ(stored("wave").attempt_id, wave.attempt_id);
}

}  // namespace

TEST_F(ActionStartupTest, StoredTasksResumeOnTheirRowsAndHoldSlotsPastTheLimit) {
    // A task id beside a valid playable is still the cloud's; one of white space is none.
    auto clip = write_clip(pet_directory(), "wave");
    insert_row("wave", "'t-wave'", "'" + clip.string() + "'");
    insert_row("jump", "'   '");
    insert_row("spin", "'t-spin'");
    restore_action_runtime(*app);
    resume_pending_cloud_tasks(*app);
    settle();

    auto wave = stored("wave");
    EXPECT_EQ(wave.phase, ActionPhase::Queued);
    EXPECT_EQ(wave.source, ActionSource::Cloud);
    EXPECT_EQ(wave.task_id, "t-wave");
    EXPECT_EQ(stored("jump").phase, ActionPhase::Idle);
    EXPECT_FALSE(stored("jump").task_id);
    EXPECT_EQ(stored("spin").phase, ActionPhase::Queued);

    // Signed out, the limit is one: both resumed tasks hold a slot, and a taught action waits
    // until no slot is held past the limit.
    ASSERT_EQ(generation_active().size(), 2u);
    {
        RuntimeGuard guard(*app);
        ActionJob job{pet, "sit_idle", "taught"};
        ASSERT_TRUE(enqueue_generation_job(guard, fresh_action_runtime(pet, "sit_idle"), job,
                                           ev::UserQueued{"taught", GenerationMode::Real}));
        guard.kick_dispatch();
    }
    settle();
    EXPECT_EQ(started->generation_count(), 0u);
    ASSERT_TRUE(apply_lifecycle_event(*app, pet, "wave", ev::Cloud{"t-wave", ev::CloudFailed{"gone"}}));
    settle();
    EXPECT_EQ(started->generation_count(), 0u);
    ASSERT_TRUE(apply_lifecycle_event(*app, pet, "spin", ev::Cloud{"t-spin", ev::CloudFailed{"gone"}}));
    settle();
    ASSERT_EQ(started->generation_count(), 1u);
    EXPECT_EQ(started->generation.at(0).attempt_id, "taught");
}
