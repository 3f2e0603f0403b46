// The media job gate on its own: admission, the guard's one release (moves included), the
// refusal that leaves the count alone, and reopening.
#include "local_clips/media_jobs.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "support/app_harness.hpp"
#include "updates/install.hpp"

namespace tovalin {
namespace {

TEST(MediaJobs, GuardsCountJobsAndReleaseOnce) {
    MediaJobGate gate;
    {
        auto first = try_begin_media_job(gate);
        ASSERT_TRUE(first);
        EXPECT_EQ(active_media_jobs(gate), 1u);
        std::optional<MediaJobGuard> moved(std::move(*first));
        auto second = try_begin_media_job(gate);
        ASSERT_TRUE(second);
        EXPECT_EQ(active_media_jobs(gate), 2u);
        // Assigning over a guard gives its own unit back; the moved-from ones hold none.
        *moved = std::move(*second);
        EXPECT_EQ(active_media_jobs(gate), 1u);
        moved.reset();
        EXPECT_EQ(active_media_jobs(gate), 0u);
    }
    EXPECT_EQ(active_media_jobs(gate), 0u);
}

TEST(MediaJobs, ABlockedGateRefusesUntilReopened) {
    MediaJobGate gate;
    auto running = try_begin_media_job(gate);
    ASSERT_TRUE(running);
    block_media_jobs(gate);
    auto refused = try_begin_media_job(gate);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kMediaJobsBlockedText);
    EXPECT_EQ(active_media_jobs(gate), 1u);  // the running job is still counted, nothing more
    unblock_media_jobs(gate);
    EXPECT_EQ(active_media_jobs(gate), 1u);
    auto admitted = try_begin_media_job(gate);
    EXPECT_TRUE(admitted);
    EXPECT_EQ(active_media_jobs(gate), 2u);
}

TEST(MediaJobs, TheUpdateHoldOfAnAssembledApplicationIsItsOwnGate) {
    testing::AppHarness one, two;
    auto& hold = one.app.port<MediaJobHold>();
    auto job = try_begin_media_job(one.app);
    ASSERT_TRUE(job);
    EXPECT_EQ(hold.active(), 1u);
    hold.block();
    EXPECT_FALSE(try_begin_media_job(one.app));
    EXPECT_TRUE(try_begin_media_job(two.app));
    hold.unblock();
    EXPECT_TRUE(try_begin_media_job(one.app));
}

}  // namespace
}  // namespace tovalin
