// The pet's satellite windows in the real shell: the menu, the bubble and the scale panel land
// where their placement rules put them on the monitor the pet stands on (read back from the X
// server), and a click on a pass-through window reaches the window under it.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "program/config.hpp"
#include "support/dummy_x_server.hpp"
#include "support/gtk_shell_run.hpp"
#include "support/temp_home.hpp"
#include "support/x11_windows.hpp"
#include "window/bubble.hpp"
#include "window/geometry.hpp"
#include "window/pet_menu.hpp"
#include "window/scale_panel.hpp"

using namespace tovalin;
using tovalin::testing::ShellRun;
using tovalin::testing::XWindowInfo;

namespace {

std::string describe(const std::optional<XWindowInfo>& w) {
    if (!w) return "no such window";
    return fmt::format("{}({}, {}, {}x{})", w->mapped ? "mapped " : "unmapped ", w->x, w->y, w->width, w->height);
}

std::string describe(const LogicalRect& r) {
    return fmt::format("({}, {}, {}x{})", r.x, r.y, r.width, r.height);
}

// Polls the X server until the window titled `title` is mapped at `expected`; GTK sends moves
// and resizes on its own schedule.
::testing::AssertionResult lands_at(ShellRun& run, const std::string& title, const LogicalRect& expected) {
    std::optional<XWindowInfo> last;
    bool ok = run.pump_until([&] {
        last = tovalin::testing::x_window_titled(getpid(), title);
        return last && last->mapped && last->x == expected.x && last->y == expected.y &&
               last->width == expected.width && last->height == expected.height;
    });
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << title << " is " << describe(last) << ", expected " << describe(expected);
}

// Moves the pet window and waits until both the server and the shell report it there.
void put_pet_at(ShellRun& run, App& app, double x, double y) {
    ASSERT_TRUE(app.windows().set_position(kPetLabel, {x, y}));
    auto size = app.windows().size(kPetLabel).value();
    ASSERT_TRUE(lands_at(run, "Tovalin", {x, y, size.width, size.height}));
    ASSERT_TRUE(run.pump_until([&] {
        auto r = window_logical_rect(app, kPetLabel);
        return r && r->x == x && r->y == y;
    }));
}

const std::string& title_of(const ApplicationContext& context, std::string_view label) {
    return context.window(label)->title;
}

}  // namespace

// Two monitors side by side, the right one smaller and lower: each window is placed against
// the right one's bounds, which give another place than the left one's would.
TEST(PetWindowPlacement, MenuBubbleAndScalePanelLandOnTheSecondMonitor) {
    tovalin::testing::DummyXServer server({{0, 0, 1280, 1024}, {1280, 100, 1024, 768}});
    ASSERT_EQ(server.error(), "");
    std::optional<std::string> saved_display;
    if (const char* d = std::getenv("DISPLAY")) saved_display = d;
    setenv("DISPLAY", server.display().c_str(), 1);
    tovalin::testing::TempHome home;
    auto context = make_application_context();

    int code = tovalin::testing::run_in_gtk_shell(context, [&](platform::GtkShell& shell, App& app) {
        ShellRun run{shell};
        auto& ws = app.windows();
        auto monitors = ws.monitors();
        ASSERT_EQ(monitors.size(), 2u);
        EXPECT_EQ(monitors[0].bounds, (platform::Rect{0, 0, 1280, 1024}));
        EXPECT_EQ(monitors[1].bounds, (platform::Rect{1280, 100, 1024, 768}));
        const LogicalRect first = monitor_work_area_logical(monitors[0]);
        const LogicalRect second = monitor_work_area_logical(monitors[1]);
        ASSERT_TRUE(ws.show(kPetLabel));

        // The menu: no room right of the anchor on the second monitor, so it goes left, and
        // its top is held 6 pixels under that monitor's top edge.
        const PetMenuAnchor anchor{20, 30, 120, 100};
        put_pet_at(run, app, 1934, 140);
        auto pet = window_logical_rect(app, kPetLabel).value();
        ASSERT_TRUE(show_pet_menu(app, anchor, 5));
        ASSERT_TRUE(reveal_pet_menu(app));
        auto menu = compute_pet_menu_placement(anchored_rect(pet, anchor), second, 5, false);
        EXPECT_TRUE(menu.submenu_on_left);
        EXPECT_NE(menu.x, compute_pet_menu_placement(anchored_rect(pet, anchor), first, 5, false).x);
        EXPECT_EQ(menu.y, second.y + 6);
        EXPECT_TRUE(lands_at(run, title_of(context, kPetMenuLabel), {menu.x, menu.y, menu.width, menu.height}));

        // The bubble: no room above the anchor under the second monitor's top edge, so it
        // goes under the anchor.
        const PetMenuAnchor bubble_anchor{50, 60, 100, 120};
        put_pet_at(run, app, 1500, 110);
        pet = window_logical_rect(app, kPetLabel).value();
        ASSERT_TRUE(show_pet_bubble(app, bubble_anchor, {"m1", "hello"}));
        ASSERT_TRUE(fit_pet_bubble(app, 240, 80));
        auto rect = anchored_rect(pet, bubble_anchor);
        auto fit = compute_bubble_fit(rect, second, 240, 80);
        EXPECT_EQ(fit.y, rect.y + rect.height + 2);
        EXPECT_NE(fit.y, compute_bubble_fit(rect, first, 240, 80).y);
        EXPECT_TRUE(lands_at(run, title_of(context, kPetBubbleLabel), {fit.x, fit.y, 240, 80}));
        ASSERT_TRUE(hide_pet_bubble_window(app));

        // The scale panel, against the menu's last anchor: no room under it above the second
        // monitor's bottom edge, so it goes above. Showing it closes the menu.
        put_pet_at(run, app, 1400, 700);
        pet = window_logical_rect(app, kPetLabel).value();
        ASSERT_TRUE(show_scale_panel(app));
        rect = anchored_rect(pet, anchor);
        auto panel = place_scale_panel(rect, second);
        EXPECT_EQ(panel.y, rect.y - 16 - kScalePanelHeight);
        EXPECT_NE(panel.y, place_scale_panel(rect, first).y);
        EXPECT_TRUE(
            lands_at(run, title_of(context, kPetScaleLabel), {panel.x, panel.y, kScalePanelWidth, kScalePanelHeight}));
        EXPECT_TRUE(run.pump_until([&] {
            auto w = tovalin::testing::x_window_titled(getpid(), title_of(context, kPetMenuLabel));
            return w && !w->mapped;
        }));
    });
    EXPECT_EQ(code, 7);
    if (saved_display) setenv("DISPLAY", saved_display->c_str(), 1);
}

// The bubble over a plain window: with pass-through on, a click at the bubble's place reaches
// the window below; with it off again, the bubble's page takes the click.
TEST(PetWindowPlacement, ClickOnPassThroughBubbleReachesTheWindowBelow) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    tovalin::testing::TempHome home;
    auto context = make_application_context();
    tovalin::testing::XClickTarget below(100, 100, 400, 300);
    ASSERT_TRUE(below.ok());

    int code = tovalin::testing::run_in_gtk_shell(context, [&](platform::GtkShell& shell, App& app) {
        ShellRun run{shell};
        ASSERT_TRUE(run.pump_until([&] { return below.viewable(); }));
        ASSERT_TRUE(
            run.wait_for(kPetBubbleLabel, "return document.readyState === 'complete' && !!window.__TOVALIN_IPC__;"));
        ASSERT_TRUE(run.call(kPetBubbleLabel,
                             "window.__presses = 0; "
                             "document.addEventListener('mousedown', () => window.__presses++, true); "
                             "return true;"));
        ASSERT_TRUE(place_window(app, kPetBubbleLabel, 150, 150, 240, 120));
        show_window_raised(app, kPetBubbleLabel);
        ASSERT_TRUE(lands_at(run, title_of(context, kPetBubbleLabel), {150, 150, 240, 120}));

        auto click = [&] { ASSERT_EQ(std::system("xdotool mousemove 200 200 click 1"), 0); };
        auto bubble_presses = [&](int n) {
            return run.wait_for(kPetBubbleLabel, "return window.__presses === " + std::to_string(n) + ";", 10);
        };

        set_bubble_cursor_passthrough(app, false);
        run.pump(100);
        click();
        EXPECT_TRUE(bubble_presses(1));
        EXPECT_EQ(below.presses(), 0);

        set_bubble_cursor_passthrough(app, true);
        run.pump(100);
        click();
        EXPECT_TRUE(run.pump_until([&] { return below.presses() == 1; }));
        EXPECT_TRUE(bubble_presses(1));

        set_bubble_cursor_passthrough(app, false);
        run.pump(100);
        click();
        EXPECT_TRUE(bubble_presses(2));
        EXPECT_EQ(below.presses(), 1);
    });
    EXPECT_EQ(code, 7);
}
