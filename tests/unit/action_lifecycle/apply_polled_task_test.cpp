// A polled task applied to the action waiting on it: the status word read byte for byte, the
// hand-off of a completed task to the processing pool, the failure message, and the video step
// shown after each report.
#include <gtest/gtest.h>

#include "action_lifecycle/dispatch.hpp"
#include "action_lifecycle/jobs/poller.hpp"
#include "action_lifecycle/runtime.hpp"
#include "support/action_test_env.hpp"

namespace tovalin {
namespace {

// Used both when the action is queued and in the reports, since a report only counts for the task
// the record is waiting on.
constexpr const char* kTask = "6f1c7c1e-5a7b-4c6d-8e9f-0a1b2c3d4e5f";

// Sets up an action that waits on the service and reads back its video step. Both the record and
// the pool entry are needed, because a report changes the phase and may also free the generation
// slot.
struct ApplyPolledTask : test::ActionTestApp {
    // The action queued at the service on kTask, its job in a generation slot.
    void queue_cloud(const std::string& attempt) {
        ActionJob job{pet, "tease", attempt, GenerationMode::Real, false};
        {
            // The inner scope releases the pool mutex before any event is applied, so the events
            // do not run with the pools locked.
            auto& pools = work_pools(*app);
            std::lock_guard lock(pools.mutex);
            work_pool_insert_active(pools.generation, attempt, job);
        }
        // The order is fixed: Start moves the queued attempt to Starting, and TaskCreated is
        // accepted only there. Wrapping each event gives the list a single element type.
        for (LifecycleEvent e : {LifecycleEvent(ev::UserQueued{attempt, GenerationMode::Real}),
                                 LifecycleEvent(ev::Start{attempt, GenerationMode::Real, ActionSource::Cloud}),
                                 LifecycleEvent(ev::TaskCreated{attempt, kTask})})
            ASSERT_TRUE(apply_lifecycle_event(*app, pet, "tease", e));
    }
    std::string video_step(const ActionRuntime& r) {
        for (const auto& step : r.pipeline)
            if (step.id == PipelineStepId::Video)
                return std::string(step_status_name(step.status)) + "/" + step.detail.value_or("-");
        return "absent";
    }
};

// Without a URL the report has no asset at all, while a blank URL still makes one. The two are
// different inputs, and the cases cover both.
PolledTask task(std::string status, std::optional<std::string> url = std::nullopt,
                std::optional<std::string> message = std::nullopt) {
    PolledTask t{kTask, std::move(status), std::nullopt, std::move(message)};
    if (url) t.asset = CompletedAsset{*url, {MediaKind::Strip, FrameLayout{3, 3, 9, 8}, 8, "blue"}};
    return t;
}

// Words are matched exactly: "Completed" with a capital is an unknown word and fails the action
// even though an asset came with it. A completion without a usable URL counts as still generating,
// so a later poll can bring the URL.
TEST_F(ApplyPolledTask, StatusWords) {
    struct Case {
        const char* name;
        std::vector<PolledTask> reports;  // applied in order
        ActionPhase phase;
        // Empty stands for no error, except in the long-message case, which is compared
        // separately.
        const char* error;
        const char* video;  // the video step after the last report
    };
    // Longer than the limit, so the stored error has to be exactly kServiceMessageLimit
    // characters.
    const std::string long_message(3000, 'm');
    Case cases[] = {
        {"queued is still queued", {task("queued")}, ActionPhase::Queued, "", "running/queued"},
        {"running", {task("running")}, ActionPhase::Generating, "", "running/generating"},
        {"generating", {task("generating")}, ActionPhase::Generating, "", "running/generating"},
        {"processing", {task("processing")}, ActionPhase::Generating, "", "running/generating"},
        {"completed with an asset",
         {task("completed", "https://m/t.png")},
         ActionPhase::ProcessQueued,
         "",
         "completed/-"},
        {"completed without an asset", {task("completed")}, ActionPhase::Generating, "", "running/generating"},
        {"completed with a blank URL", {task("completed", "  ")}, ActionPhase::Generating, "", "running/generating"},
        {"failed with its message",
         {task("failed", std::nullopt, "out of GPUs")},
         ActionPhase::Failed,
         "out of GPUs",
         "failed/-"},
        {"Completed is no completion",
         {task("Completed", "https://m/t.png")},
         ActionPhase::Failed,
         "Generation failed.",
         "failed/-"},
        {"cancelled", {task("cancelled", std::nullopt, "stopped")}, ActionPhase::Failed, "stopped", "failed/-"},
        {"an errors entry",
         {polled_task_from_error({kTask, "Task not found"})},
         ActionPhase::Failed,
         "Task not found",
         "failed/-"},
        {"in tasks and errors: the report, then the failure",
         {task("running"), polled_task_from_error({kTask, "Task not found"})},
         ActionPhase::Failed,
         "Task not found",
         "failed/-"},
        {"a long message is cut", {task("failed", std::nullopt, long_message)}, ActionPhase::Failed, "", "failed/-"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the action at rest again, since the first cases end in Queued or Generating and a
        // running attempt would block the next one. Their slots also have to be gone by the
        // completed case, which expects an empty generation pool.
        ASSERT_TRUE(reset_local_pet_action(*app, pet, "tease"));
        std::string attempt = "a" + std::to_string(++n);
        queue_cloud(attempt);
        // A fatal failure inside queue_cloud only leaves that helper, so the test has to stop
        // itself.
        if (HasFatalFailure()) return;
        // A placeholder that the first report overwrites; each case has at least one.
        Result<ActionRuntime> last = fail("none");
        for (const auto& report : c.reports) last = apply_polled_task(*app, pet, "tease", report);
        ASSERT_TRUE(last) << last.error();
        auto record = get_action_runtime(*app, pet, "tease").value();
        // The returned record and the stored one have to agree, so a caller may use either.
        EXPECT_EQ(*last, record);
        EXPECT_EQ(record.phase, c.phase);
        if (std::string(c.name) == "a long message is cut")
            EXPECT_EQ(record.error, std::string(kServiceMessageLimit, 'm'));
        else
            EXPECT_EQ(record.error.value_or(""), c.error);
        EXPECT_EQ(video_step(record), c.video);
        auto& pools = work_pools(*app);
        // Held while the pools are read, because dispatching on another thread can change them.
        std::lock_guard lock(pools.mutex);
        if (c.phase == ActionPhase::ProcessQueued) {
            // Handed to the processing pool at the hand-off percent, the generation slot freed.
            EXPECT_GE(record.handoff_percent, 80);
            EXPECT_EQ(record.input_url, "https://m/t.png");
            // A dispatch pass on the runtime's thread may already have started it.
            bool waiting =
                pools.processing.waiting.size() == 1 && pools.processing.waiting.front().attempt_id == attempt;
            bool started = pools.processing.waiting.empty() && pools.processing.active.size() == 1 &&
                           pools.processing.active.contains(attempt);
            EXPECT_TRUE(waiting || started);
            EXPECT_TRUE(pools.generation.active.empty());
        } else {
            // Queued and generating attempts keep their slot while the service works; a failure
            // gives it back.
            EXPECT_EQ(pools.generation.active.contains(attempt), record.phase != ActionPhase::Failed);
        }
    }
}

TEST_F(ApplyPolledTask, AnotherTaskIsRefusedAndShowsNoStep) {
    queue_cloud("a1");
    auto before = get_action_runtime(*app, pet, "tease").value();
    PolledTask other = task("running");
    // Differs from kTask in the first digit only. The call still succeeds and returns the record
    // as it was, so a report for a foreign task is ignored and not treated as an error.
    other.task_id = "7f1c7c1e-5a7b-4c6d-8e9f-0a1b2c3d4e5f";
    auto applied = apply_polled_task(*app, pet, "tease", other);
    ASSERT_TRUE(applied);
    EXPECT_EQ(*applied, before);
}

}  // namespace
}  // namespace tovalin
