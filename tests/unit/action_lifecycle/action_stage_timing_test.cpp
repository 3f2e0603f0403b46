/*
 * Checks that the time an attempt spends in each stage is summed and returned once as a JSON
 * record, using instants passed in so that no test has to wait.
 */
#include <gtest/gtest.h>

#include "action_lifecycle/stage_timing.hpp"

using namespace tovalin;
using namespace std::chrono_literals;

TEST(ActionStageTiming, StagesAddUpAndTheRecordIsInByteOrder) {
    StageTimings timings;
    StageTiming::Instant t0{};
    timings.enter("a1", "pet", "sit_idle", "sampling", t0);
    timings.enter("a1", "pet", "sit_idle", "sampling", t0 + 500ms);  // same stage: nothing to close
    timings.enter("a1", "pet", "sit_idle", "encoding", t0 + 1234ms);
    timings.enter("a1", "pet", "sit_idle", "sampling", t0 + 2000ms);
    EXPECT_TRUE(timings.contains("a1"));
    auto record = timings.finish("a1", t0 + 3005ms, false);
    ASSERT_TRUE(record);
    // Sampling runs 1234 ms and later 1005 ms, together 2239, hence 2.24; encoding runs from 1234
    // to 2000, hence 0.77.
    EXPECT_EQ(*record,
              R"({"action":"sit_idle","outcome":"ready","pet":"pet","stages_s":{"encoding":0.77,"sampling":2.24},)"
              R"("total_s":3.01})");
    EXPECT_FALSE(timings.contains("a1"));
    EXPECT_FALSE(timings.finish("a1", t0, true)) << "written once per attempt";
}

// Ending one second before the start would give minus one second, which is raised to 0.0 in the
// stage and the total.
TEST(ActionStageTiming, AnEndBeforeTheStartCountsAsZero) {
    StageTimings timings;
    StageTiming::Instant t0 = StageTiming::Instant{} + 10s;
    timings.enter("a2", "p", "tease", "framing", t0);
    EXPECT_EQ(*timings.finish("a2", t0 - 1s, true),
              R"({"action":"tease","outcome":"failed","pet":"p","stages_s":{"framing":0.0},"total_s":0.0})");
}
