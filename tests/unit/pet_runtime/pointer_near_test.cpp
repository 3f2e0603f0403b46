// The pointer-near notifier: what the pet page is told as the pointer comes near, moves over
// and leaves the pet window, and nothing while the window is hidden.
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
             {{900, 10}, far_first},                                          // far: said once after a show
             {{950, 20}, std::nullopt},                                       // far again: nothing
             {{-48, 100}, Json{{"near", true}, {"x", -48.0}, {"y", 100.0}}},  // on the margin's edge
             {{10, 100}, Json{{"near", true}, {"x", 10.0}, {"y", 100.0}}},    // every move while near
             {{10, 100}, std::nullopt},                                       // not moved
             {{253 + 48, 221 + 48}, Json{{"near", true}, {"x", 301.0}, {"y", 269.0}}},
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

    // Hidden and shown again: the page is told afresh, even where nothing moved.
    win("pet").visible = false;
    check_pointer_near(*app);
    EXPECT_FALSE(watch.state.near.has_value());
    win("pet").visible = true;
    check_pointer_near(*app);
    EXPECT_EQ(told().size(), 2u);
}

}  // namespace
}  // namespace tovalin
