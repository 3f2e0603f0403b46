// The pet menu's page in the real shell: the pet page asks for the menu, the menu page sizes and
// reveals its window beside the pet (right of it, or left of it at the monitor's right edge),
// and a real click on "Scale" brings the scale panel under the pet and hides the menu.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "program/bridge/dispatcher.hpp"
#include "program/config.hpp"
#include "program/startup_snapshot.hpp"
#include "support/gtk_shell_run.hpp"
#include "support/temp_home.hpp"
#include "support/x11_windows.hpp"
#include "window/commands.hpp"
#include "window/geometry.hpp"
#include "window/pet_menu.hpp"
#include "window/scale_panel.hpp"

using namespace tovalin;
using tovalin::testing::ShellRun;
using tovalin::testing::XWindowInfo;

namespace {

std::optional<XWindowInfo> mapped_window(ShellRun& run, const std::string& title) {
    std::optional<XWindowInfo> w;
    run.pump_until([&] {
        w = tovalin::testing::x_window_titled(getpid(), title);
        return w && w->mapped;
    });
    return w && w->mapped ? w : std::nullopt;
}

bool unmapped(ShellRun& run, const std::string& title) {
    return run.pump_until([&] {
        auto w = tovalin::testing::x_window_titled(getpid(), title);
        return w && !w->mapped;
    });
}

void put_pet_at(ShellRun& run, App& app, double x, double y) {
    ASSERT_TRUE(app.windows().set_position(kPetLabel, {x, y}));
    ASSERT_TRUE(run.pump_until([&] {
        auto r = window_logical_rect(app, kPetLabel);
        auto w = tovalin::testing::x_window_titled(getpid(), "Tovalin");
        return r && r->x == x && r->y == y && w && w->x == x && w->y == y;
    }));
}

// The pet page's own command call, as its right click makes it.
constexpr const char* kShowMenu =
    "try { await window.__TOVALIN_IPC__.invoke('show_pet_menu', "
    "{anchor: {left: 20, top: 30, width: 120, height: 100}, actionCount: null}); return true; }"
    " catch (e) { return 'failed: ' + JSON.stringify(e); }";

}  // namespace

TEST(PetMenuPage, OpensBesideThePetAndItsScaleItemOpensTheScalePanel) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    tovalin::testing::TempHome home;
    auto context = make_application_context();
    const std::string menu_title = context.window(kPetMenuLabel)->title;
    const std::string scale_title = context.window(kPetScaleLabel)->title;

    int code = tovalin::testing::run_in_gtk_shell(
        context,
        [&](platform::GtkShell& shell, App& app) {
            // Only the window commands the menu and the scale panel use: with the pet runtime's,
            // the pet page would hide and resize the pet window that this test places itself.
            register_commands(app, declare_window_commands);
            ShellRun run{shell};
            auto& ws = app.windows();
            // The boot presents the control panel: let it, then put it out of the menu's way.
            ASSERT_TRUE(run.pump_until([&] { return startup_state(app).phase_is_ready(); }, 20'000));
            ASSERT_TRUE(ws.hide("control-panel"));
            const LogicalRect area = monitor_work_area_logical(ws.monitors().at(0));
            ASSERT_TRUE(ws.show(kPetLabel));
            for (auto label : {kPetLabel, kPetMenuLabel, kPetScaleLabel})
                ASSERT_TRUE(
                    run.wait_for(label, "return document.readyState === 'complete' && !!window.__TOVALIN_IPC__;"));
            ASSERT_TRUE(run.wait_for(kPetMenuLabel, "return document.body.dataset.route === 'pet-menu';"));

            // In the middle of the screen the menu opens right of the pet.
            put_pet_at(run, app, 600, 400);
            auto pet = window_logical_rect(app, kPetLabel).value();
            auto anchor = anchored_rect(pet, PetMenuAnchor{20, 30, 120, 100});
            auto shown = run.call(kPetLabel, kShowMenu);
            ASSERT_TRUE(shown && *shown == Json(true)) << (shown ? shown->dump() : shown.error());
            auto menu = mapped_window(run, menu_title);
            ASSERT_TRUE(menu) << "the menu page never revealed its window";
            EXPECT_GE(menu->x, anchor.x + anchor.width);
            ASSERT_TRUE(run.wait_for(kPetMenuLabel, "return !!document.querySelector('[data-item=scale]');"));

            // A real click on "Scale", once the menu's opening guard has passed.
            run.pump(450);
            auto centre = run.call(kPetMenuLabel,
                                   "const r = document.querySelector('[data-item=scale]').getBoundingClientRect();"
                                   "return {x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2)};");
            ASSERT_TRUE(centre) << centre.error();
            auto cx = menu->x + (*centre)["x"].get<int>();
            auto cy = menu->y + (*centre)["y"].get<int>();
            ASSERT_EQ(std::system(fmt::format("xdotool mousemove {} {} click 1", cx, cy).c_str()), 0);
            auto panel = mapped_window(run, scale_title);
            ASSERT_TRUE(panel) << "the scale panel never showed";
            auto expected = place_scale_panel(anchor, area);
            EXPECT_EQ(panel->x, expected.x);
            EXPECT_EQ(panel->y, expected.y);
            EXPECT_GT(panel->y, anchor.y);
            EXPECT_TRUE(unmapped(run, menu_title));
            ASSERT_TRUE(hide_scale_panel_window(app));

            // At the monitor's right edge it opens left of the pet.
            put_pet_at(run, app, area.x + area.width - pet.width, 400);
            pet = window_logical_rect(app, kPetLabel).value();
            anchor = anchored_rect(pet, PetMenuAnchor{20, 30, 120, 100});
            shown = run.call(kPetLabel, kShowMenu);
            ASSERT_TRUE(shown && *shown == Json(true)) << (shown ? shown->dump() : shown.error());
            menu = mapped_window(run, menu_title);
            ASSERT_TRUE(menu);
            EXPECT_LE(menu->x + menu->width, anchor.x);
        },
        {});
    EXPECT_EQ(code, 7);
}
