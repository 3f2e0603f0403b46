/*
 * Turns the stage reports of a running clip attempt into runtime events and a window event. Each
 * report carries an attempt id, which is compared with the state held by the recording runtime;
 * only a report of the attempt now being processed has an effect. The tests set that state, send a
 * report, then read the runtime's applied list and the shell's events.
 */
#include <gtest/gtest.h>

#include "local_clips/progress.hpp"
#include "local_clips/runtime_port.hpp"
#include "local_clips/stage_reports.hpp"
#include "support/app_harness.hpp"
#include "support/fakes.hpp"

namespace tovalin {
namespace {

struct StageReports : ::testing::Test {
    testing::AppHarness harness;
    std::shared_ptr<testing::RecordingClipRuntime> runtime = std::make_shared<testing::RecordingClipRuntime>();
    void SetUp() override {
        // The port has to be provided before a report is sent, and the shared pointer lets a test
        // change the state afterwards.
        runtime->state = {"a1", ActionPhase::Processing};
        provide_clip_runtime_port(harness.app, runtime);
    }
    // Adds each comparison as 0 or 1, so events with other names do not count.
    std::size_t progress_events() {
        std::size_t n = 0;
        for (const auto& e : harness.shell.events()) n += e.name == "local-clip-progress";
        return n;
    }
};

TEST_F(StageReports, StagePercentages) {
    // The share is scaled to 99, not 100: 3 of 4 gives 0.75 * 99 = 74.25. More done than the total
    // stops at 99, and a zero total or a missing count gives 0 instead of a division.
    EXPECT_DOUBLE_EQ(stage_percent(3, 4), 74.25);
    EXPECT_DOUBLE_EQ(stage_percent(9, 4), 99.0);
    EXPECT_DOUBLE_EQ(stage_percent(3, 0), 0.0);
    EXPECT_DOUBLE_EQ(stage_percent(std::nullopt, 4), 0.0);
}

TEST_F(StageReports, FramingPostsStagePipelineStepAndEvent) {
    report_clip_progress(harness.app, "a1", "p", "wave", "framing", 3, 4, false);
    // The order is fixed: the stage comes first, then the pipeline step.
    ASSERT_EQ(runtime->applied.size(), 2u);
    auto stage = std::get<ev::LocalStage>(runtime->applied[0]);
    EXPECT_EQ(stage.attempt_id, "a1");
    EXPECT_DOUBLE_EQ(stage.stage_percent.value(), 74.25);
    auto step = std::get<ev::Pipeline>(runtime->applied[1]);
    EXPECT_EQ(step.step, PipelineStepId::Process);
    EXPECT_EQ(step.status, PipelineStepStatus::Running);
    EXPECT_EQ(step.detail, "framing");
    auto events = harness.shell.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload.dump(), R"({"petId":"p","clipKey":"wave","stage":"framing","completed":3,"total":4})");

    // Downloads post their own event and no pipeline step.
    runtime->applied.clear();
    report_download_start(harness.app, "a1", "p", "wave", 1000);
    ASSERT_EQ(runtime->applied.size(), 1u);
    auto download = std::get<ev::Download>(runtime->applied[0]);
    EXPECT_EQ(download.completed, 0u);
    EXPECT_EQ(download.total, 1000u);
    // One event is from the framing report above, the other from the download start.
    EXPECT_EQ(progress_events(), 2u);
}

TEST_F(StageReports, OtherStagesAndOtherAttemptsDoNothing) {
    // Here the attempt is current and the stage alone makes the report void.
    report_clip_progress(harness.app, "a1", "p", "wave", "keying", 1, 2, true);
    // From here on the stages are reportable ones, but the attempt is first replaced by a2 and
    // then already Ready, so late reports must not bring it back to running.
    runtime->state = {"a2", ActionPhase::Processing};
    report_clip_progress(harness.app, "a1", "p", "wave", "framing", 1, 2, true);
    runtime->state = {"a1", ActionPhase::Ready};
    report_clip_progress(harness.app, "a1", "p", "wave", "verifying", 1, 2, true);
    EXPECT_TRUE(runtime->applied.empty());
    EXPECT_EQ(progress_events(), 0u);
}

}  // namespace
}  // namespace tovalin
