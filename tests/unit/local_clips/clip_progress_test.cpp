/*
 * Decides which progress reports of a clip get through, and checks the event they become. The
 * throttle is driven by a hand-set clock, so its 200 ms window is tested without waiting, while
 * the emitted events are read back from the harness's shell. A separate test covers deleting the
 * cached sources of an action.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "local_clips/progress.hpp"
#include "local_clips/sources.hpp"
#include "support/app_harness.hpp"

namespace tovalin {
namespace {

using namespace std::chrono_literals;
using Verdict = ClipProgressThrottle::Verdict;

struct HandClock {
    std::chrono::steady_clock::time_point now{};
    // The returned function points back at this object, so the clock must outlive the throttle
    // that holds it. Moving now changes what the throttle reads at its next offer.
    ClipProgressThrottle::Clock fn() {
        return [this] { return now; };
    }
};

TEST(ClipProgress, ThrottleDecidesByStageForceAndTime) {
    HandClock clock;
    ClipProgressThrottle throttle(clock.fn());
    // The first report of a clip passes unlogged; a repeat within 200 ms is dropped.
    EXPECT_EQ(throttle.offer("p", "wave", "encoding", false), Verdict::Pass);
    clock.now += 50ms;
    EXPECT_EQ(throttle.offer("p", "wave", "encoding", false), Verdict::Drop);
    // The window counts from the last report let through, not the dropped one.
    clock.now += 200ms;
    // The clock stands at 250 ms and the last pass was at 0.
    EXPECT_EQ(throttle.offer("p", "wave", "encoding", false), Verdict::Pass);
    clock.now += 10ms;
    // Only 10 ms after a pass, the force flag gets the same stage through and also has it logged.
    EXPECT_EQ(throttle.offer("p", "wave", "encoding", true), Verdict::PassAndLog);
    clock.now += 10ms;
    // A change of stage passes inside the window without force.
    EXPECT_EQ(throttle.offer("p", "wave", "verifying", false), Verdict::PassAndLog);
    // Other clips of the pet and the same clip of another pet are throttled apart.
    EXPECT_EQ(throttle.offer("p", "jump", "verifying", false), Verdict::Pass);
    EXPECT_EQ(throttle.offer("q", "wave", "verifying", false), Verdict::Pass);
    // A clock reading earlier than the record counts as too soon.
    clock.now -= 1s;
    EXPECT_EQ(throttle.offer("p", "wave", "verifying", false), Verdict::Drop);
}

TEST(ClipProgress, PayloadLeavesOutMissingCounts) {
    // The text is compared whole, so the order of the fields is fixed too, and a missing count
    // leaves out its key rather than giving null.
    EXPECT_EQ(clip_progress_payload("p", "wave", "ready", std::nullopt, std::nullopt).dump(),
              R"({"petId":"p","clipKey":"wave","stage":"ready"})");
    EXPECT_EQ(clip_progress_payload("p", "wave", "encoding", 3, 9).dump(),
              R"({"petId":"p","clipKey":"wave","stage":"encoding","completed":3,"total":9})");
}

TEST(ClipProgress, ReadyIsAlwaysEmittedToEveryWindow) {
    testing::AppHarness harness;
    emit_local_clip_progress(harness.app, "p", "wave", "ready", std::nullopt, std::nullopt, true);
    // The same report straight after the first must also arrive, as a dropped ready would leave a
    // window showing an unfinished clip.
    emit_local_clip_progress(harness.app, "p", "wave", "ready", std::nullopt, std::nullopt, true);
    auto events = harness.shell.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "local-clip-progress");
    EXPECT_TRUE(events[0].target.empty());
}

TEST(ActionSources, RemovesTheCacheAndRefusesKeysThatAreNotOneName) {
    testing::TempHome home;
    auto pet = home.path() / "pet";
    // The nested directory with a file in it makes sure that the removal is recursive.
    std::filesystem::create_directories(pet / ".sources" / "wave" / "inner");
    std::ofstream(pet / ".sources" / "wave" / "inner" / "meta.json") << "{}";
    ASSERT_TRUE(remove_action_sources(pet, "wave"));
    EXPECT_FALSE(std::filesystem::exists(pet / ".sources" / "wave"));
    EXPECT_TRUE(remove_action_sources(pet, "wave")) << "a missing directory is no error";
    for (std::string_view key :
         std::initializer_list<std::string_view>{"", ".", "..", "../x", "a/b", std::string_view("a\0b", 3)}) {
        auto removed = remove_action_sources(pet, key);
        ASSERT_FALSE(removed) << key;
        EXPECT_EQ(removed.error(), "Invalid action key: " + std::string(key));
    }
    // An empty key or "." would have named .sources itself, so its survival shows that the
    // refusals came before any deletion.
    EXPECT_TRUE(std::filesystem::exists(pet / ".sources"));
}

}  // namespace
}  // namespace tovalin
