// Local clip work reaches the real action runtime through the application's wiring: a stage
// report of the running attempt moves the record and reaches the pages; one of an attempt the
// runtime does not run changes nothing and sends nothing.
#include <gtest/gtest.h>

#include "action_lifecycle/runtime.hpp"
#include "local_clips/stage_reports.hpp"
#include "support/action_test_env.hpp"

namespace tovalin {
namespace {

struct ClipRuntimeWiring : test::ActionTestApp {
    std::size_t events_named_count(const std::string& name) { return events_named(name).size(); }
};

TEST_F(ClipRuntimeWiring, ReportsOfTheRunningAttemptOnlyReachTheRuntimeAndThePages) {
    report_clip_progress(*app, "a1", pet, "sit_idle", "framing", 1, 2, true);
    EXPECT_EQ(events_named_count("local-clip-progress"), 0u);
    EXPECT_EQ(get_action_runtime(*app, pet, "sit_idle")->phase, ActionPhase::Idle);

    ASSERT_TRUE(apply_lifecycle_event(*app, pet, "sit_idle",
                                      ev::StageForProcessing{"a1", GenerationMode::Real, ActionSource::LocalFile, {}}));
    ASSERT_TRUE(apply_lifecycle_event(*app, pet, "sit_idle", ev::BeginProcessing{"a1"}));
    settle();
    shell.clear_events();

    report_clip_progress(*app, "a2", pet, "sit_idle", "framing", 1, 2, true);
    EXPECT_EQ(events_named_count("local-clip-progress"), 0u) << "another attempt's report";

    auto before = get_action_runtime(*app, pet, "sit_idle")->percent;
    report_clip_progress(*app, "a1", pet, "sit_idle", "framing", 1, 2, true);
    settle();
    EXPECT_EQ(events_named_count("local-clip-progress"), 1u);
    auto after = get_action_runtime(*app, pet, "sit_idle").value();
    EXPECT_EQ(after.phase, ActionPhase::Processing);
    EXPECT_GT(after.percent, before);
}

}  // namespace
}  // namespace tovalin
