#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "action_lifecycle/commands.hpp"
#include "action_lifecycle/runtime.hpp"
#include "local_clips/install_lock.hpp"
#include "support/action_test_env.hpp"

using namespace tovalin;
using namespace tovalin::test;

namespace {

namespace fs = std::filesystem;

struct ActionResetTest : ActionTestApp {
    void apply(const std::string& key, LifecycleEvent e) {
        wall->fetch_add(1000);
        auto applied = apply_lifecycle_event(*app, pet, key, std::move(e));
        ASSERT_TRUE(applied) << applied.error();
    }
    CommandResult remove(const std::string& pet_id, const std::string& key) {
        return delete_local_pet_action_command(*app, pet_id, key);
    }
    // Cached source, raw video and clip of the key.
    std::string put_files(const std::string& key) {
        auto dir = pet_directory();
        fs::create_directories(dir / ".sources" / key);
        std::ofstream(dir / ".sources" / key / "meta.json") << "{}";
        std::ofstream(dir / (key + ".mp4")) << "video";
        return write_clip(dir, key).string();
    }
    // What a clip install does at its end: under the clip install lock, put the clip in place
    // only while its attempt has not been withdrawn.
    bool install_clip(const std::string& key, const std::string& attempt) {
        std::lock_guard lock(clip_install_lock(*app));
        if (is_attempt_withdrawn(*app, attempt)) return false;
        write_clip(pet_directory(), key);
        return true;
    }
    ActionRuntime stored(const std::string& key) { return get_action_runtime(*app, pet, key).value(); }
    ActionRuntime stored_locked(RuntimeGuard& guard, const std::string& key) {
        auto it = guard.map().find({pet, key});
        return it == guard.map().end() ? fresh_action_runtime(pet, key) : it->second;
    }
};

}  // namespace

TEST_F(ActionResetTest, ReadyActionLosesItsFilesAndPathsButKeepsItsRow) {
    auto manifest = put_files("sit_idle");
    apply("sit_idle", ev::StageForProcessing{"a1", GenerationMode::Real, ActionSource::RawUrl, "https://cdn/raw.mp4"});
    apply("sit_idle", ev::BeginProcessing{"a1"});
    apply("sit_idle", ev::Ready{"a1", manifest});
    ASSERT_EQ(row_via_sqlite3("sit_idle"), "NULL|https://cdn/raw.mp4|" + manifest + "|" + std::to_string(*wall));
    shell.clear_events();

    wall->fetch_add(1000);
    auto reply = remove("  " + pet + " ", "\tsit_idle ");
    ASSERT_TRUE(reply) << reply.error().dump();
    EXPECT_EQ(*reply, Json(nullptr));
    auto dir = pet_directory();
    EXPECT_FALSE(fs::exists(dir / "sit_idle"));
    EXPECT_FALSE(fs::exists(dir / ".sources" / "sit_idle"));
    EXPECT_FALSE(fs::exists(dir / "sit_idle.mp4"));
    EXPECT_TRUE(fs::exists(dir / ".sources"));
    EXPECT_EQ(row_via_sqlite3("sit_idle"), "NULL|NULL|NULL|" + std::to_string(*wall));
    auto events = events_named("action-state-changed");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["phase"], "idle");
    EXPECT_EQ(events[0]["phaseStartedAtMs"], wall->load());
    EXPECT_TRUE(events[0]["rawUrl"].is_null());

    // Again, with nothing left on disk: no error, the idle record is reset once more.
    EXPECT_TRUE(remove(pet, "sit_idle"));
}

TEST_F(ActionResetTest, ActionWithoutRecordOrRowWritesNothingButStillDeletesFiles) {
    put_files("tease");
    auto reply = remove(pet, "tease");
    ASSERT_TRUE(reply) << reply.error().dump();
    EXPECT_EQ(row_via_sqlite3("tease"), "");
    EXPECT_FALSE(fs::exists(pet_directory() / "tease"));
    auto events = events_named("action-state-changed");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["phaseStartedAtMs"], 0);
}

TEST_F(ActionResetTest, RefusalsBeforeAnyWork) {
    // The clip key is checked before the runtime lock: a held lock does not stop the answer.
    std::promise<void> holding, done;
    std::thread holder([&] {
        RuntimeGuard guard(*app);
        holding.set_value();
        done.get_future().wait();
    });
    holding.get_future().wait();
    for (const char* key : {"Sit_Idle", "../x", "", "a-b"})
        EXPECT_EQ(reset_local_pet_action(*app, pet, key).error(), "Invalid action clip.") << key;
    done.set_value();
    holder.join();
    EXPECT_EQ(remove(" \u3000", "sit_idle").error(), Json("Invalid pet id"));
    // A stored row whose id is not a pet id: the runtime is reset, nothing is deleted, the event
    // still goes out.
    ASSERT_TRUE(
        run_sql("INSERT INTO pet (id, name, status, created_at, updated_at) VALUES ('not-a-uuid', 'X', "
                "'adopted', 0, 0)"));
    EXPECT_EQ(remove("not-a-uuid", "sit_idle").error(), Json("Invalid pet id: not-a-uuid"));
    EXPECT_EQ(events_named("action-state-changed").size(), 1u);
    EXPECT_TRUE(shell.events().size() == 1u);
}

TEST_F(ActionResetTest, GeneratingActionFreesItsSlotForTheNextWaitingJob) {
    for (auto [key, attempt] : {std::pair<const char*, const char*>{"sit_idle", "a1"}, {"tease", "a2"}}) {
        RuntimeGuard guard(*app);
        ASSERT_TRUE(enqueue_generation_job(guard, fresh_action_runtime(pet, key), ActionJob{pet, key, attempt},
                                           ev::UserQueued{attempt, GenerationMode::Real}));
    }
    kick_action_dispatch(*app);
    settle();
    ASSERT_EQ(started->generation_count(), 1u);
    apply("sit_idle", ev::Start{"a1", GenerationMode::Real, ActionSource::Cloud, {}});
    apply("sit_idle", ev::TaskCreated{"a1", "t1"});
    ASSERT_TRUE(remove(pet, "sit_idle"));
    settle();
    ASSERT_EQ(started->generation_count(), 2u);
    EXPECT_EQ(started->generation.back().attempt_id, "a2");
    EXPECT_EQ(row_via_sqlite3("sit_idle"), "NULL|NULL|NULL|" + std::to_string(*wall));
    // A poll result for the old task no longer applies.
    apply("sit_idle", ev::Cloud{"t1", ev::CloudGenerating{}});
    EXPECT_EQ(stored("sit_idle").phase, ActionPhase::Idle);
}

// The pass has started the generation job, then the reset withdraws it before the job's start
// is applied: the late start and the poll results after it leave the action idle, so no
// record waits in a working phase for a job no pool holds.
TEST_F(ActionResetTest, GenerationJobWithdrawnBeforeItsStartNeverStarts) {
    {
        RuntimeGuard guard(*app);
        ASSERT_TRUE(enqueue_generation_job(guard, fresh_action_runtime(pet, "sit_idle"),
                                           ActionJob{pet, "sit_idle", "a1"},
                                           ev::UserQueued{"a1", GenerationMode::Real}));
    }
    kick_action_dispatch(*app);
    settle();
    ASSERT_EQ(started->generation_count(), 1u);
    ASSERT_TRUE(is_generation_job_active(*app, "a1"));
    ASSERT_TRUE(remove(pet, "sit_idle"));
    settle();
    ASSERT_FALSE(is_generation_job_active(*app, "a1"));
    ASSERT_EQ(stored("sit_idle").phase, ActionPhase::Idle);
    const auto row = row_via_sqlite3("sit_idle");

    // What the started job and the poller then do for a1.
    apply("sit_idle", ev::Start{"a1", GenerationMode::Real, ActionSource::Cloud, {}});
    EXPECT_EQ(stored("sit_idle").phase, ActionPhase::Idle);
    apply("sit_idle", ev::TaskCreated{"a1", "t1"});
    apply("sit_idle", ev::Cloud{"t1", ev::CloudGenerating{}});
    apply("sit_idle", ev::Cloud{"t1", ev::CloudCompleted{"https://cdn/v.mp4", SourceCacheDescriptor{}}});
    settle();
    auto record = stored("sit_idle");
    EXPECT_EQ(record.phase, ActionPhase::Idle);
    EXPECT_EQ(record.attempt_id, std::nullopt);
    EXPECT_EQ(record.task_id, std::nullopt);
    EXPECT_EQ(row_via_sqlite3("sit_idle"), row);
    auto& pools = work_pools(*app);
    {
        std::lock_guard lock(pools.mutex);
        EXPECT_TRUE(pools.generation.waiting.empty() && pools.generation.active.empty());
        EXPECT_TRUE(pools.processing.waiting.empty() && pools.processing.active.empty());
    }
    EXPECT_EQ(started->processing_count(), 0u);

    // The action is free: the next teaching starts and runs as usual.
    {
        RuntimeGuard guard(*app);
        auto queued = enqueue_generation_job(guard, stored_locked(guard, "sit_idle"), ActionJob{pet, "sit_idle", "a2"},
                                             ev::UserQueued{"a2", GenerationMode::Real});
        ASSERT_TRUE(queued);
        EXPECT_EQ(queued->phase, ActionPhase::UserQueued);
    }
    kick_action_dispatch(*app);
    settle();
    ASSERT_EQ(started->generation_count(), 2u);
    EXPECT_EQ(started->generation.back().attempt_id, "a2");
    apply("sit_idle", ev::Start{"a2", GenerationMode::Real, ActionSource::Cloud, {}});
    EXPECT_EQ(stored("sit_idle").phase, ActionPhase::Starting);
}

// A processing run keeps running after the reset, but its install is discarded and its result
// no longer applies: the removed clip stays gone.
TEST_F(ActionResetTest, RunningProcessingJobIsWithdrawnAndItsInstallDiscarded) {
    apply("sit_idle", ev::StageForProcessing{"a1", GenerationMode::Real, ActionSource::RawUrl, "https://cdn/raw.mp4"});
    {
        RuntimeGuard guard(*app);
        auto& pools = work_pools(*app);
        std::lock_guard lock(pools.mutex);
        work_pool_insert_active(pools.processing, "a1", ActionJob{pet, "sit_idle", "a1"});
    }
    apply("sit_idle", ev::BeginProcessing{"a1"});
    ASSERT_TRUE(remove(pet, "sit_idle"));
    EXPECT_EQ(snapshot_work_pool(work_pools(*app).processing).active.size(), 1u) << "the run keeps its slot";

    EXPECT_FALSE(install_clip("sit_idle", "a1"));
    apply("sit_idle", ev::Ready{"a1", (pet_directory() / "sit_idle" / "manifest.json").string()});
    EXPECT_FALSE(fs::exists(pet_directory() / "sit_idle"));
    auto states = list_action_states(*app, pet).value();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["phase"], "idle");
    // A later attempt of the same action installs normally.
    EXPECT_TRUE(install_clip("sit_idle", "a2"));
}
