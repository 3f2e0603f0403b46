#include "window/geometry.hpp"

#include <cmath>
#include <limits>

#include "support/window_fixture.hpp"
#include "window/prepare.hpp"

namespace tovalin::test {
namespace {

using platform::Monitor;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Monitor mon(std::string name, LogicalRect bounds, LogicalRect work, double scale = 1.0) {
    return {std::move(name), bounds, work, scale};
}

TEST(PickMonitor, CentreRuleThenOverlapRule) {
    // Left monitor 1440 wide at x 0, right monitor beside it; a gap before a third one.
    std::vector<Monitor> monitors = {mon("left", {0, 0, 1440, 900}, {0, 25, 1440, 875}),
                                     mon("right", {1440, 0, 1920, 1080}, {1440, 0, 1920, 1040}),
                                     mon("far", {4000, 0, 1000, 1000}, {4000, 0, 1000, 1000})};
    struct Case {
        const char* name;
        LogicalRect rect;
        std::optional<std::size_t> expected;
    } cases[] = {
        {"centre on the shared edge belongs to the right one", {1340, 100, 200, 200}, 1},
        {"centre inside the left one", {100, 100, 200, 200}, 0},
        {"centre in the gap, overlapping the right one only", {3300, 100, 200, 200}, 1},
        {"entirely in the gap", {3500, 100, 200, 200}, std::nullopt},
        {"NaN never matches", {kNaN, 100, 200, 200}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pick_monitor(monitors, c.rect), c.expected) << c.name;

    // Equal overlap on two monitors with the centre on neither: the later one wins.
    std::vector<Monitor> split = {mon("a", {0, 0, 100, 100}, {0, 0, 100, 100}),
                                  mon("b", {200, 0, 100, 100}, {200, 0, 100, 100})};
    EXPECT_EQ(pick_monitor(split, {50, 0, 200, 100}), 1u);
    // Monitors with scale 2 are compared on their logical frames.
    std::vector<Monitor> hidpi = {mon("hi", {0, 0, 2880, 1800}, {0, 0, 2880, 1800}, 2.0),
                                  mon("lo", {1440, 0, 1440, 900}, {1440, 0, 1440, 900}, 1.0)};
    EXPECT_EQ(pick_monitor(hidpi, {1500, 100, 10, 10}), 1u);
}

class WindowGeometry : public WindowFixture {};

TEST_F(WindowGeometry, LogicalRectDividesByTheWindowScale) {
    win("pet").scale = 2.0;
    set_frame("pet", {100, 50, 360, 360});  // physical (200, 100) of 720 × 720
    auto phys = ws().outer_frame_physical("pet");
    ASSERT_TRUE(phys);
    EXPECT_EQ(*phys, (LogicalRect{200, 100, 720, 720}));
    EXPECT_EQ(window_logical_rect(*app, "pet"), (LogicalRect{100, 50, 360, 360}));

    // A scale of 0 or NaN would give infinities or NaN: it counts as 1.
    for (double bad : {0.0, kNaN}) {
        win("pet").scale = bad;
        auto r = window_logical_rect(*app, "pet");
        ASSERT_TRUE(r);
        EXPECT_TRUE(std::isfinite(r->x)) << bad;
    }
    ws().refusals["scale_factor pet"] = "no scale";
    EXPECT_EQ(window_logical_rect(*app, "pet").error(), "no scale");
}

TEST_F(WindowGeometry, MonitorForRectFallsBackAndReturnsTheWorkArea) {
    ws().monitor_list = {mon("left", {0, 0, 1440, 900}, {0, 25, 1440, 800}),
                         mon("right", {3000, 0, 2880, 1800}, {3000, 0, 2880, 1700}, 2.0)};
    set_frame("pet", {100, 100, 200, 200});
    // Centre on the left monitor: its work area, not its frame.
    EXPECT_EQ(monitor_for_rect(*app, "pet", {10, 10, 20, 20}), (LogicalRect{0, 25, 1440, 800}));
    // Scale 2 monitor: work area divided by its own scale.
    EXPECT_EQ(monitor_for_rect(*app, "pet", {1600, 100, 10, 10}), (LogicalRect{1500, 0, 1440, 850}));
    // In the gap: the window's own monitor.
    EXPECT_EQ(monitor_for_rect(*app, "pet", {1450, 2000, 10, 10}), (LogicalRect{0, 25, 1440, 800}));
    // Window off every monitor too: the primary one.
    set_frame("pet", {1450, 2000, 10, 10});
    ws().primary_index = 1;
    EXPECT_EQ(monitor_for_rect(*app, "pet", {1450, 2000, 10, 10}), (LogicalRect{1500, 0, 1440, 850}));
    ws().primary_index.reset();
    EXPECT_EQ(monitor_for_rect(*app, "pet", {1450, 2000, 10, 10}).error(), "no monitor");
    EXPECT_EQ(primary_monitor_work_area(*app).error(), "no primary monitor");
}

TEST_F(WindowGeometry, PlaceWindowDoesNotMoveAWindowWhoseSizeIsRefused) {
    set_frame("pet-menu", {10, 20, 100, 100});
    ws().refusals["set_size pet-menu"] = "size refused";
    EXPECT_EQ(place_window(*app, "pet-menu", 300, 300, 448, 269).error(), "size refused");
    EXPECT_EQ(win("pet-menu").frame, (LogicalRect{10, 20, 100, 100}));
    ws().refusals.clear();
    EXPECT_TRUE(place_window(*app, "pet-menu", 300, 300, 448, 269));
    EXPECT_EQ(win("pet-menu").frame, (LogicalRect{300, 300, 448, 269}));
}

TEST_F(WindowGeometry, MissingWindowTexts) {
    EXPECT_EQ(missing_window_text("pet"), "pet window missing");
    EXPECT_EQ(missing_window_text("pet-menu"), "pet-menu window missing");
    EXPECT_EQ(missing_window_text("control-panel"), "control panel window missing");
    remove_window("pet-scale");
    EXPECT_EQ(require_window(*app, "pet-scale").error(), "pet-scale window missing");
}

TEST_F(WindowGeometry, StartupPreparation) {
    win("pet").visible = true;
    win("control-panel").visible = false;
    set_frame("control-panel", {0, 0, 800, 600});
    remove_window("pet-scale");
    prepare_windows_at_startup(*app);

    EXPECT_FALSE(win("pet").visible);
    EXPECT_EQ(win("pet").background, kTransparent);
    EXPECT_EQ(win("pet").page_background, kTransparent);
    EXPECT_FALSE(win("pet").shadow);
    EXPECT_FALSE(win("pet").ignore_cursor);
    // Hidden panel: the limits are set, its size is left as created.
    auto& panel = win("control-panel");
    EXPECT_FALSE(panel.resizable);
    EXPECT_FALSE(panel.maximizable);
    EXPECT_EQ(panel.min_size, kControlPanelSize);
    EXPECT_EQ(panel.max_size, kControlPanelSize);
    EXPECT_EQ(panel.frame.width, 800);
    EXPECT_EQ(panel.page_background, kControlPanelBackground);
    // A missing pet-scale does not stop the others.
    for (auto label : {"screenshot-pin", "pet-bubble"}) EXPECT_EQ(win(label).page_background, kTransparent) << label;
    // A refused window background leaves the page's alone.
    win("pet-bubble").page_background = {1, 2, 3, 4};
    ws().refusals["set_background pet-bubble"] = "no alpha";
    prepare_aux_windows(ws());
    EXPECT_EQ(win("pet-bubble").page_background, (platform::Rgba{1, 2, 3, 4}));
}

}  // namespace
}  // namespace tovalin::test
