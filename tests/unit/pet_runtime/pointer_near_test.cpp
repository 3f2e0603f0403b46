// The pointer-near notifier: what the pet page is told as the pointer comes near the pet window
// and leaves it, and nothing while the window is hidden.
#include "pet_runtime/pointer_near.hpp"

#include <gtest/gtest.h>

#include "pet_runtime_fixture.hpp"

namespace tovalin {
namespace {

TEST(PointerNear, TellsTheChangesOnly) {
    PointerNearState state;
    const platform::Size window{253, 221};
    struct Step {
        platform::Point at;
        std::optional<Json> told;
    };
    const Json far_first = {{"near", false}, {"x", 900.0}, {"y", 10.0}};
    for (const auto& [at, told] : std::vector<Step>{
             {{900, 10}, far_first},                                                // far: said once after a show
             {{950, 20}, std::nullopt},                                             // far again: nothing
             {{-48, 100}, Json{{"near", true}, {"x", -48.0}, {"y", 100.0}}},        // on the margin's edge
             {{10, 100}, std::nullopt},                                             // moves while near: nothing
             {{253 + 48, 221 + 48}, std::nullopt},                                  // the far edge is still near
             {{253 + 49, 100}, Json{{"near", false}, {"x", 302.0}, {"y", 100.0}}},  // just outside
             {{100, -49}, std::nullopt},                                            // still far
         }) {
        SCOPED_TRACE(::testing::Message() << at.x << ", " << at.y);
        EXPECT_EQ(pointer_near_update(state, at, window), told);
    }
}

struct PointerNearApp : test::PetRuntimeTest {
    std::vector<Json> told() {
        std::vector<Json> out;
        for (const auto& e : shell.events())
            if (e.name == "pet-pointer-near") {
                EXPECT_EQ(e.target, "pet");
                out.push_back(e.payload);
            }
        return out;
    }
};

TEST_F(PointerNearApp, TellsThePetPageOnlyWhileItsWindowIsShown) {
    auto& watch = app->manage(std::make_unique<PointerNearWatch>());
    win("pet").frame = {100, 200, 253, 221};
    ws().cursor = {150, 300};
    check_pointer_near(*app);  // hidden: nothing
    EXPECT_TRUE(told().empty());

    win("pet").visible = true;
    check_pointer_near(*app);
    check_pointer_near(*app);
    ASSERT_EQ(told().size(), 1u);
    EXPECT_EQ(told()[0], (Json{{"near", true}, {"x", 50.0}, {"y", 100.0}}));
    // Between shows the looks leave the pointer to the sampling thread.
    ws().cursor = {2000, 2000};
    check_pointer_near(*app);
    EXPECT_EQ(told().size(), 1u);

    // Hidden and shown again: the page is told afresh, even where nothing moved.
    win("pet").visible = false;
    check_pointer_near(*app);
    EXPECT_FALSE(watch.state().near.has_value());
    win("pet").visible = true;
    check_pointer_near(*app);
    EXPECT_EQ(told().size(), 2u);
}

// Readings the sampling thread would take, handed out one by one.
struct ScriptedSampler : platform::PointerSampler {
    std::vector<std::optional<platform::PointerInWindow>> readings;
    std::vector<std::uint64_t> asked;
    std::optional<platform::PointerInWindow> read(std::uint64_t window) override {
        asked.push_back(window);
        if (readings.empty()) return std::nullopt;
        auto r = readings.front();
        readings.erase(readings.begin());
        return r;
    }
};

TEST_F(PointerNearApp, TheSamplingThreadReadsOverTheWindowTheMainThreadLastSaw) {
    auto& watch = app->manage(std::make_unique<PointerNearWatch>());
    win("pet").frame = {100, 200, 253, 221};
    win("pet").native_id = 77;
    win("pet").scale = 2.0;
    ws().cursor = {2000, 2000};  // physical: far
    ScriptedSampler sampler;
    sampler.readings = {platform::PointerInWindow{100, 50, 506, 442}};

    sample_pointer_near(*app, watch, sampler);  // no look at the window yet: nothing read
    EXPECT_TRUE(sampler.asked.empty());

    win("pet").visible = true;
    check_pointer_near(*app);  // the look: far, said once
    ASSERT_EQ(told().size(), 1u);
    EXPECT_EQ(told()[0]["near"], false);

    // Physical readings over the window, in its logical coordinates; a repeated reading and a
    // failed one say nothing, and count as no move (the thread then waits for the pointer).
    sampler.readings = {platform::PointerInWindow{100, 50, 506, 442}, platform::PointerInWindow{100, 50, 506, 442},
                        std::nullopt, platform::PointerInWindow{1200, 50, 506, 442}};
    std::vector<bool> moved;
    for (int i = 0; i < 4; ++i) moved.push_back(sample_pointer_near(*app, watch, sampler));
    EXPECT_EQ(moved, (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(sampler.asked, (std::vector<std::uint64_t>{77, 77, 77, 77}));
    ASSERT_EQ(told().size(), 3u);
    EXPECT_EQ(told()[1], (Json{{"near", true}, {"x", 50.0}, {"y", 25.0}}));
    EXPECT_EQ(told()[2], (Json{{"near", false}, {"x", 600.0}, {"y", 25.0}}));

    // Hidden: the thread reads nothing more.
    win("pet").visible = false;
    check_pointer_near(*app);
    sampler.readings = {platform::PointerInWindow{10, 10, 506, 442}};
    EXPECT_FALSE(sample_pointer_near(*app, watch, sampler));
    EXPECT_EQ(sampler.asked.size(), 4u);
    EXPECT_EQ(told().size(), 3u);
}

}  // namespace
}  // namespace tovalin
