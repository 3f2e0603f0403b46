/*
 * Runs lifecycle events against action records and compares three results: the record in memory,
 * its database row and the events sent to the pages. An event first changes the record, a change
 * that must last is written to the row, and only an accepted change is announced. The clock moves
 * on before each applied event, so the time in a row tells which event wrote it last. Further
 * tests cover a closed database, rows loaded beside a record already in memory, and changes made
 * on a worker thread.
 */
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <future>

#include "action_lifecycle/runtime.hpp"
#include "action_lifecycle/transition.hpp"
#include "database/database.hpp"
#include "support/action_test_env.hpp"

using namespace tovalin;
using namespace tovalin::test;

namespace {

struct ActionRuntimeTest : ActionTestApp {
    // Moving the clock by a second first gives each event its own time, so a write that repeats
    // the old values still shows in the row.
    Result<ActionRuntime> apply(LifecycleEvent e, const std::string& key = "sit_idle") {
        wall->fetch_add(1000);
        return apply_lifecycle_event(*app, pet, key, std::move(e));
    }
    std::string at(std::int64_t offset = 0) { return std::to_string(wall->load() + offset); }
    ActionRuntime stored(const std::string& key = "sit_idle") { return get_action_runtime(*app, pet, key).value(); }
};

// The task id is fixed to "t1", so the event fits only a record that is waiting for that task.
ev::Cloud completed(std::string url) {
    return ev::Cloud{"t1", ev::CloudCompleted{std::move(url), SourceCacheDescriptor{}}};
}

}  // namespace

// Only a change of task id, a reset and the events that name a playable touch the row.
TEST_F(ActionRuntimeTest, PersistsOnlyWhatMustSurviveARestart) {
    auto manifest = write_clip(pet_directory(), "sit_idle").string();
    EXPECT_EQ(row_via_sqlite3("sit_idle"), "");
    // For a step that does not write, the row text stays empty and is not read: the loop expects
    // the previous row instead.
    struct Step {
        LifecycleEvent event;
        bool writes;
        std::string row;  // with {now} for the event's time
    };
    // The video URL arrives with the completed event but reaches the row only at Ready, in the
    // same write that clears "t1". Resuming "t2" and its failure then change just the task and the
    // time, so the URL and clip from the first attempt survive.
    const std::vector<Step> steps = {
        {ev::UserQueued{"a1", GenerationMode::Real}, false, ""},
        {ev::Start{"a1", GenerationMode::Real, ActionSource::Cloud, {}}, false, ""},
        {ev::TaskCreated{"a1", "t1"}, true, "t1|NULL|NULL|{now}"},
        {ev::Cloud{"t1", ev::CloudGenerating{}}, false, ""},
        {completed("https://cdn/v.mp4"), false, ""},
        {ev::BeginProcessing{"a1"}, false, ""},
        {ev::Download{"a1", 1, 2}, false, ""},
        {ev::LocalStage{"a1", 10.0}, false, ""},
        {ev::Ready{"a1", manifest}, true, "NULL|https://cdn/v.mp4|" + manifest + "|{now}"},
        {ev::ResumeCloudTask{"a2", "t2", GenerationMode::Real}, true, "t2|https://cdn/v.mp4|" + manifest + "|{now}"},
        {ev::Cloud{"t2", ev::CloudFailed{"gone"}}, true, "NULL|https://cdn/v.mp4|" + manifest + "|{now}"},
        {ev::UsePlayable{"a3", GenerationMode::Mock, manifest}, true, "NULL|https://cdn/v.mp4|" + manifest + "|{now}"},
    };
    std::string last = "";
    for (const auto& step : steps) {
        auto applied = apply(step.event);
        ASSERT_TRUE(applied) << applied.error();
        // Without a write the whole row must stay as it was, its time included.
        std::string expected = last;
        if (step.writes) {
            expected = step.row;
            // 5 is the length of "{now}". Each writing step must contain that mark, because
            // replace throws when find has found nothing.
            expected.replace(expected.find("{now}"), 5, at());
        }
        EXPECT_EQ(row_via_sqlite3("sit_idle"), expected) << event_debug_text(step.event);
        last = expected;
    }
    EXPECT_EQ(stored().phase, ActionPhase::Ready);
    EXPECT_EQ(stored().generation_mode, GenerationMode::Mock);
}

// The old task id gets into the record from the row, and Start carries it along. The row's time
// stays 1, which proves that Start wrote nothing; only the new task id replaces the old one.
TEST_F(ActionRuntimeTest, StartKeepsThePreviousTaskWithoutWritingIt) {
    ASSERT_TRUE(run_sql("INSERT INTO pet_action (pet_id, action_key, task_id, created_at_ms, updated_at_ms) VALUES ('" +
                        pet + "', 'sit_idle', 'old', 1, 1)"));
    auto started = apply(ev::Start{"a1", GenerationMode::Real, ActionSource::Cloud, {}});
    ASSERT_TRUE(started);
    EXPECT_EQ(started->phase, ActionPhase::Starting);
    EXPECT_EQ(started->task_id, "old");
    EXPECT_EQ(row_via_sqlite3("sit_idle"), "old|NULL|NULL|1");
    ASSERT_TRUE(apply(ev::TaskCreated{"a1", "new"}));
    EXPECT_EQ(row_via_sqlite3("sit_idle"), "new|NULL|NULL|" + at());
}

// The write comes before the change becomes visible: when it fails, the record, the row, the job's
// slot and the pages must all be as before.
TEST_F(ActionRuntimeTest, FailedPersistenceChangesNothing) {
    ASSERT_TRUE(apply(ev::UserQueued{"a1", GenerationMode::Real}));
    ASSERT_TRUE(apply(ev::Start{"a1", GenerationMode::Real, ActionSource::Cloud, {}}));
    {
        auto& pools = work_pools(*app);
        std::lock_guard lock(pools.mutex);
        // The job is entered by hand so that the failing event and the failing reset both have a
        // slot they could wrongly give up.
        work_pool_insert_active(pools.generation, "a1", ActionJob{pet, "sit_idle", "a1"});
    }
    ASSERT_TRUE(apply(ev::TaskCreated{"a1", "t1"}));
    // Events of the set-up are dropped here, so an empty list at the end means that the two failed
    // calls sent nothing.
    shell.clear_events();
    auto before = stored();
    auto row_before = row_via_sqlite3("sit_idle");
    // With the connection taken out, writes fail with "database is closed" until the database is
    // opened again.
    auto connection = db().take_connection();
    ASSERT_TRUE(connection);
    // Failed clears the task: a write that cannot happen.
    auto failed = apply(ev::Cloud{"t1", ev::CloudFailed{"gone"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "database is closed");
    auto reset = reset_local_pet_action(*app, pet, "sit_idle");
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error(), "database is closed");
    ASSERT_TRUE(db().reopen());
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(row_via_sqlite3("sit_idle"), row_before);
    // The slot is kept because the record still belongs to "a1"; giving it up would leave a
    // working record with no job behind it.
    EXPECT_TRUE(is_generation_job_active(*app, "a1"));
    EXPECT_TRUE(shell.events().empty());
}

TEST_F(ActionRuntimeTest, RowRuleAndLoadingNeverReplacesARecordInMemory) {
    auto dir = pet_directory();
    auto valid = write_clip(dir, "tease").string();
    auto both = write_clip(dir, "scratch").string();
    auto broken = write_clip(dir, "lick_paw");
    // The manifest stays but one of its frames is gone, which makes the clip unusable although the
    // path in the row still exists.
    std::filesystem::remove(broken.parent_path() / "0001.webp");
    // A null raw URL or task becomes NULL in the row, whereas the playable path is always quoted,
    // so an empty one is stored as empty text.
    auto insert = [&](const std::string& key, const char* raw, const std::string& playable, const char* task) {
        auto text = [](const char* v) { return v ? "'" + std::string(v) + "'" : std::string("NULL"); };
        ASSERT_TRUE(run_sql(
            "INSERT INTO pet_action (pet_id, action_key, raw_url, playable_path, task_id, "
            "created_at_ms, updated_at_ms) VALUES ('" +
            pet + "', '" + key + "', " + text(raw) + ", " + text(playable.c_str()) + ", " + text(task) + ", 1, 1)"));
    };
    // The four rows differ in what they promise: a valid clip with a blank task, a valid clip with
    // a real task, a broken clip, and nothing at all.
    insert("tease", "https://r", valid, " \t ");
    insert("scratch", nullptr, both, "t-9");
    insert("lick_paw", nullptr, broken.string(), nullptr);
    insert("sit_idle", nullptr, "", nullptr);
    // In memory already: a queued attempt stays as it is.
    ASSERT_TRUE(apply(ev::UserQueued{"q1", GenerationMode::Real}, "sit_idle"));

    // The spaces around the pet id, the wide U+3000 among them, are trimmed before the lookup.
    auto list = list_action_states(*app, "  " + pet + "\u3000");
    ASSERT_TRUE(list) << list.error();
    std::vector<std::string> summary;
    for (const auto& s : *list)
        summary.push_back(s["actionKey"].get<std::string>() + ":" + s["phase"].get<std::string>() + ":" +
                          (s["taskId"].is_null() ? "-" : s["taskId"].get<std::string>()) + ":" +
                          (s["playablePath"].is_null() ? "-" : "path") + ":" + std::to_string(s["percent"].get<int>()) +
                          ":" + std::to_string(s["pipeline"].size()));
    // A blank task counts as none, so "tease" is ready at 100 percent. The task "t-9" keeps
    // "scratch" idle at 0 although its clip is valid, and the broken clip of "lick_paw" loses its
    // path. "sit_idle" shows the queued attempt, not its empty row.
    EXPECT_EQ(summary, (std::vector<std::string>{"lick_paw:idle:-:-:0:0", "scratch:idle:t-9:path:0:5",
                                                 "sit_idle:user_queued:-:-:0:5", "tease:ready:-:path:100:0"}));
    EXPECT_EQ((*list)[1]["source"], "cloud");
    // A pet without actions gives an empty list, not an error.
    EXPECT_EQ(list_action_states(*app, "someone-else")->dump(), "[]");
    // A key with no row and no record reads as the fresh record and is not stored.
    EXPECT_EQ(stored("happy_squint"), fresh_action_runtime(pet, "happy_squint"));
    // Still the four rows from above: reading "happy_squint" has added no record.
    EXPECT_EQ(list_action_states(*app, pet)->size(), 4u);
}

// One "action-state-changed" per accepted change; ready is followed by its clip progress;
// refused and no-op events send nothing.
TEST_F(ActionRuntimeTest, EventsFollowAcceptedChangesOnly) {
    auto manifest = write_clip(pet_directory(), "sit_idle").string();
    ASSERT_TRUE(apply(ev::StageForProcessing{"a1", GenerationMode::Real, ActionSource::LocalFile, {}}));
    ASSERT_TRUE(apply(ev::BeginProcessing{"a1"}));
    // A refused event is still a successful call that returns the current record, so this
    // assertion cannot tell the two apart; only the list of sent events can.
    ASSERT_TRUE(apply(ev::BeginProcessing{"a1"}));  // refused
    ASSERT_TRUE(apply(ev::Pipeline{"a1", PipelineStepId::Process, PipelineStepStatus::Running, "sampling"}));
    ASSERT_TRUE(apply(ev::Pipeline{"a1", PipelineStepId::Process, PipelineStepStatus::Running, "sampling"}));  // no-op
    ASSERT_TRUE(apply(ev::Ready{"a1", manifest}));
    std::vector<std::string> seen;
    for (const auto& e : shell.events())
        seen.push_back(e.name + (e.name == "local-clip-progress" ? ":" + e.payload["stage"].get<std::string>()
                                                                 : ":" + e.payload["phase"].get<std::string>()));
    // Six calls give five events: four accepted changes with one each, plus the clip progress that
    // follows ready. The second "processing" is the pipeline step.
    EXPECT_EQ(seen, (std::vector<std::string>{"action-state-changed:process_queued", "action-state-changed:processing",
                                              "action-state-changed:processing", "action-state-changed:ready",
                                              "local-clip-progress:ready"}));
    EXPECT_EQ(shell.events().back().payload,
              Json::parse(R"({"petId":")" + pet + R"(","clipKey":"sit_idle","stage":"ready"})"));
    // A refused event for an action without a record gives the fresh record and stores nothing.
    auto refused = apply(ev::Fail{"zz", "x"}, "tease");
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, fresh_action_runtime(pet, "tease"));
    // Only "sit_idle" is listed, so the refused event left no record for "tease".
    EXPECT_EQ(list_action_states(*app, pet)->size(), 1u);
}

// Events of changes made on other threads reach the pages through the main thread, in order.
TEST_F(ActionRuntimeTest, WorkerChangesArriveInOrderThroughTheMainThread) {
    std::promise<void> done;
    asio::post(runtime.executor(), [&] {
        (void)apply_lifecycle_event(*app, pet, "sit_idle",
                                    ev::StageForProcessing{"a1", GenerationMode::Real, ActionSource::LocalFile, {}});
        (void)apply_lifecycle_event(*app, pet, "sit_idle", ev::BeginProcessing{"a1"});
        done.set_value();
    });
    // Waiting here blocks the main thread without running its queue, so the worker's events are
    // sure to be still unsent at the next check.
    done.get_future().wait();
    EXPECT_TRUE(shell.events().empty()) << "nothing is sent from a worker";
    // The main thread's own change joins behind the worker's.
    ASSERT_TRUE(apply(ev::Fail{"a1", "stop"}));
    // Draining runs what was queued for the main thread. Had the main thread's own change been
    // sent directly, "failed" would come before the two worker events.
    shell.drain();
    std::vector<std::string> phases;
    for (const auto& e : events_named("action-state-changed")) phases.push_back(e["phase"]);
    EXPECT_EQ(phases, (std::vector<std::string>{"process_queued", "processing", "failed"}));
}
