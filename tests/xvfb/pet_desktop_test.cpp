// The pet on the desktop in the real application (GTK shell, real windows and pages) with a pet
// on disk in a temporary HOME: the pet comes in and rests at its planned place, an X pointer
// drag moves it and stores where it stands, the tray's show/hide handler hides and shows it,
// and clicks on its transparent pixels reach the window below while opaque ones reach the page.
// Start-up's own announcement does not exist yet, so the test announces "startup-ready".
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/app.hpp"
#include "i18n/i18n.hpp"
#include "preferences/preferences.hpp"
#include "program/config.hpp"
#include "program/setup.hpp"
#include "support/gtk_shell_run.hpp"
#include "support/pet_on_disk.hpp"
#include "support/temp_home.hpp"
#include "support/x11_windows.hpp"
#include "tray/tray.hpp"
#include "window/geometry.hpp"

using namespace tovalin;
using tovalin::testing::ShellRun;

namespace {

using tovalin::testing::pet_opaque_point;
using tovalin::testing::pet_x_window;
using tovalin::testing::seed_pet_on_disk;
using tovalin::testing::with_pet_at_rest;
using StandIns = tovalin::testing::PetStandIns;

std::optional<std::string> stored_position(App& app) {
    return tovalin::testing::stored_pet_position(app);
}

void come_to_rest(ShellRun& run, App& app, StandIns& stand_ins) {
    ASSERT_TRUE(tovalin::testing::start_and_wait_for_rest(run, app, stand_ins)) << "the pet never came to rest";
}

// Whether the pet window takes the pointer at a point of its own.
bool takes_pointer_at(std::pair<int, int> at) {
    auto pet = pet_x_window();
    return pet && tovalin::testing::x_takes_pointer_at(pet->id, at.first, at.second).value_or(false);
}

void xdotool(const std::string& args) {
    ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

}  // namespace

TEST(PetOnTheDesktop, EntersRestsIsDraggedAndIsHiddenAndShownFromTheTray) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    int code = with_pet_at_rest([](platform::GtkShell&, App& app, ShellRun& run, StandIns& stand_ins) {
        auto work = primary_monitor_work_area(app).value();
        auto pet = pet_x_window().value();
        EXPECT_EQ(pet.x, work.x + 72);
        EXPECT_EQ(pet.y + pet.height, work.y + work.height - 48);

        // Drag by the pointer's offset; the bottom centre is stored where the pet stands.
        auto grip = pet_opaque_point(run);
        ASSERT_TRUE(grip) << "nothing opaque drawn";
        int gx = pet.x + grip->first, gy = pet.y + grip->second;
        ASSERT_TRUE(tovalin::testing::x_move_pointer(gx, gy));
        ASSERT_TRUE(run.pump_until([&] { return takes_pointer_at(*grip); }));
        std::string before = stored_position(app).value();
        xdotool("mousedown 1");
        // The page starts the drag once the pointer has moved a few pixels; the pet then
        // follows the pointer's offset from there.
        xdotool(fmt::format("mousemove {} {}", gx + 6, gy));
        ASSERT_TRUE(run.pump_until([&] { return stand_ins.drag_begins >= 1; }));
        for (int step = 1; step <= 10; ++step) {
            xdotool(fmt::format("mousemove {} {}", gx + 6 + 30 * step, gy - 20 * step));
            run.pump(30);
        }
        xdotool("mouseup 1");
        ASSERT_TRUE(run.pump_until([&] { return stored_position(app) != before; }, 10000));
        ASSERT_TRUE(run.pump_until([&] {
            auto w = pet_x_window();
            return w && w->x == pet.x + 300 && w->y == pet.y - 200;
        })) << "the pet is at "
            << pet_x_window()->x << ", " << pet_x_window()->y << " from " << pet.x << ", " << pet.y;
        auto moved = pet_x_window().value();
        EXPECT_EQ(*stored_position(app),
                  Json({{"x", moved.x + moved.width * 0.5}, {"y", moved.y + moved.height * 1.0}}).dump());

        // Clicks: a transparent pixel lets the click through, an opaque one reaches the page.
        tovalin::testing::XClickTarget below(moved.x - 50, moved.y - 50, moved.width + 100, moved.height + 100);
        ASSERT_TRUE(below.ok());
        ASSERT_TRUE(run.pump_until([&] { return below.viewable(); }));
        (void)app.windows().raise(kPetLabel);
        ASSERT_TRUE(run.call("pet",
                             "window.__presses = 0;"
                             "document.addEventListener('pointerdown', () => window.__presses++, true);"
                             "return true;"));
        // Low in a corner: transparent, and away from the greeting's speech bubble above the pet.
        // Near the pet the window takes the pointer over the frame's opaque pixels only.
        const std::pair<int, int> corner{3, moved.height - 3};
        ASSERT_TRUE(tovalin::testing::x_move_pointer(moved.x + corner.first, moved.y + corner.second));
        ASSERT_TRUE(run.pump_until([&] { return stand_ins.hit_regions > 0 && !takes_pointer_at(corner); }))
            << "regions " << stand_ins.hit_regions << ", pass-through " << stand_ins.last_passthrough
            << ", corner taken " << takes_pointer_at(corner);
        xdotool("click 1");
        EXPECT_TRUE(run.pump_until([&] { return below.presses() == 1; }));
        auto point = pet_opaque_point(run).value();
        ASSERT_TRUE(tovalin::testing::x_move_pointer(moved.x + point.first, moved.y + point.second));
        ASSERT_TRUE(run.pump_until([&] { return takes_pointer_at(point); }));
        xdotool("click 1");
        EXPECT_TRUE(run.wait_for("pet", "return window.__presses === 1;", 10));
        EXPECT_EQ(below.presses(), 1);
        // And off the pet again: clicks go through once more.
        ASSERT_TRUE(tovalin::testing::x_move_pointer(moved.x + corner.first, moved.y + corner.second));
        ASSERT_TRUE(run.pump_until([&] { return !takes_pointer_at(corner); }));
        xdotool("click 1");
        EXPECT_TRUE(run.pump_until([&] { return below.presses() == 2; }));
        EXPECT_TRUE(run.wait_for("pet", "return window.__presses === 1;", 10));
        // Far from the pet the window takes nothing at all.
        ASSERT_TRUE(tovalin::testing::x_move_pointer(1919, 0));
        ASSERT_TRUE(run.pump_until([&] { return stand_ins.last_passthrough == 1; }));
        EXPECT_FALSE(takes_pointer_at(point));

        // The tray's show/hide item: pet and satellites hidden, the wish stored, the item relabelled.
        ASSERT_TRUE(app.windows().show(kPetBubbleLabel));
        on_tray_menu_event(app, "toggle_pet");
        EXPECT_TRUE(run.pump_until([] {
            auto w = pet_x_window();
            return w && !w->mapped;
        }));
        EXPECT_FALSE(app.windows().is_visible(kPetBubbleLabel).value());
        EXPECT_FALSE(load_preferences_snapshot(app)->pet_visible);
        auto menu = build_tray_menu(app).value();
        EXPECT_EQ(menu[1].label, app_messages(app).message(current_ui_locale(app), "tray_show_pet"));

        int reveals = stand_ins.reveals;
        on_tray_menu_event(app, "toggle_pet");
        // Shown by the handler itself, before the page has had a chance to ask.
        EXPECT_TRUE(app.windows().is_visible(kPetLabel).value());
        EXPECT_EQ(stand_ins.reveals, reveals);
        EXPECT_TRUE(run.pump_until([] {
            auto w = pet_x_window();
            return w && w->mapped;
        }));
        EXPECT_TRUE(load_preferences_snapshot(app)->pet_visible);

        // Shown again, the pet follows the pointer as before: near it the window takes the
        // pointer on the opaque pixels (a region given afresh), far from it nothing.
        int regions = stand_ins.hit_regions;
        ASSERT_TRUE(tovalin::testing::x_move_pointer(moved.x + point.first, moved.y + point.second));
        EXPECT_TRUE(run.pump_until([&] { return stand_ins.hit_regions > regions && takes_pointer_at(point); }));
        EXPECT_FALSE(takes_pointer_at(corner));
        ASSERT_TRUE(tovalin::testing::x_move_pointer(1919, 0));
        EXPECT_TRUE(run.pump_until([&] { return stand_ins.last_passthrough == 1 && !takes_pointer_at(point); }));
    });
    EXPECT_EQ(code, 7);
}

// With no window manager, X gives the keyboard to whichever window the pointer is in (focus
// PointerRoot), and the pet window's shape makes every crossing of its silhouette a way in: the
// pointer passing over the pet does not focus it, while an ordinary window beside it still takes
// the focus from the pointer and the pet still takes a focus given to it.
TEST(PetOnTheDesktop, ThePointerPassingOverItDoesNotTakeTheKeyboardFocus) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    int code = with_pet_at_rest([](platform::GtkShell& shell, App& app, ShellRun& run, StandIns&) {
        auto pet = pet_x_window().value();
        WindowConfig beside{.label = "beside",
                            .route = "/bubble",
                            .title = "Beside",
                            .width = 200,
                            .height = 200,
                            .visible = true,
                            .focus = false,
                            .always_on_top = true,
                            .skip_taskbar = true,
                            .shadow = false};
        ASSERT_TRUE(shell.create_window(beside));
        ASSERT_TRUE(app.windows().set_position("beside", {double(pet.x + pet.width + 40), double(pet.y)}));
        ASSERT_TRUE(run.wait_for("beside", "return document.readyState === 'complete';"));
        ASSERT_TRUE(run.call("pet",
                             "window.__focuses = 0;"
                             "window.addEventListener('focus', () => window.__focuses++);"
                             "return true;"));
        ASSERT_TRUE(tovalin::testing::x_focus_follows_pointer());

        // Onto an opaque pixel of the pet (the window takes the pointer there), then beside it.
        auto point = pet_opaque_point(run).value();
        ASSERT_TRUE(tovalin::testing::x_move_pointer(pet.x + point.first, pet.y + point.second));
        ASSERT_TRUE(run.pump_until([&] { return takes_pointer_at(point); }));
        ASSERT_TRUE(tovalin::testing::x_move_pointer(pet.x + pet.width + 140, pet.y + 100));
        ASSERT_TRUE(run.pump_until([&] { return app.windows().is_focused("beside").value_or(false); }));
        EXPECT_FALSE(app.windows().is_focused(kPetLabel).value());
        EXPECT_EQ(run.call("pet", "return window.__focuses;").value(), Json(0));

        // Focused on purpose (as the tray icon's click does), the pet's page has the focus.
        ASSERT_TRUE(app.windows().focus(kPetLabel));
        EXPECT_TRUE(run.pump_until([&] { return app.windows().is_focused(kPetLabel).value_or(false); }));
        EXPECT_TRUE(run.wait_for("pet", "return window.__focuses > 0 && document.hasFocus();"));
        ASSERT_TRUE(tovalin::testing::x_move_pointer(1919, 0));
    });
    EXPECT_EQ(code, 7);
}

// The stored place survives a restart: a new run enters and rests with its bottom centre there.
TEST(PetOnTheDesktop, ComesBackToItsStoredPlaceAfterARestart) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    tovalin::testing::TempHome home;
    seed_pet_on_disk(home, R"({"x":700.0,"y":600.0})");
    auto context = make_application_context();
    StandIns stand_ins;
    int code = tovalin::testing::run_in_gtk_shell(
        context,
        [&](platform::GtkShell& shell, App& app) {
            ShellRun run{shell};
            come_to_rest(run, app, stand_ins);
            ASSERT_TRUE(run.pump_until([] {
                auto w = pet_x_window();
                return w && w->mapped && w->x + w->width / 2 == 700 && w->y + w->height == 600;
            })) << "rests at "
                << pet_x_window()->x << ", " << pet_x_window()->y;
        },
        stand_ins.intercept());
    EXPECT_EQ(code, 7);
}

// A stored place that does not read: the pet still comes in, at the default place, and the log says why.
TEST(PetOnTheDesktop, ACorruptStoredPlaceGivesTheDefaultEntrance) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    tovalin::testing::TempHome home;
    seed_pet_on_disk(home, R"({"x":null,"y":null})");
    auto context = make_application_context();
    StandIns stand_ins;
    int code = tovalin::testing::run_in_gtk_shell(
        context,
        [&](platform::GtkShell& shell, App& app) {
            ShellRun run{shell};
            come_to_rest(run, app, stand_ins);
            auto work = primary_monitor_work_area(app).value();
            ASSERT_TRUE(run.pump_until([&] {
                auto w = pet_x_window();
                return w && w->mapped && w->x == work.x + 72;
            }));
        },
        stand_ins.intercept());
    EXPECT_EQ(code, 7);
    EXPECT_NE(tovalin::testing::read_text(home.log_file()).find("pet-position-unreadable"), std::string::npos);
}

// Each message is measured from scratch: a long text after a short one gets the bubble's full
// width back, whatever size the window was left at.
TEST(PetOnTheDesktop, TheBubbleGrowsBackAfterAShortMessage) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    int code = with_pet_at_rest([](platform::GtkShell&, App& app, ShellRun& run, StandIns&) {
        auto bubble_width = [&]() -> double {
            if (!app.windows().is_visible(kPetBubbleLabel).value_or(false)) return 0;
            auto size = app.windows().size(kPetBubbleLabel);
            return size ? size->width : 0;
        };
        auto says = [&](const std::string& text) {
            app.emit("pet-speak", Json(text));
            return run.wait_for(std::string(kPetBubbleLabel),
                                fmt::format("const t = document.querySelector('.bubble-text');"
                                            "return !!t && t.textContent === {};",
                                            Json(text).dump()));
        };
        const std::string long_text =
            "Time for a stretch: stand up, roll your shoulders and look at something far away for a while.";
        for (const char* first : {"hi", "Screenshot copied."}) {
            ASSERT_TRUE(says(first));
            double short_width = 0;
            ASSERT_TRUE(run.pump_until([&] { return (short_width = bubble_width()) > 0 && short_width < 300; }));
            ASSERT_TRUE(says(long_text));
            EXPECT_TRUE(run.pump_until([&] { return bubble_width() == 300; }))
                << "after \"" << first << "\" (" << short_width << " px) the bubble is " << bubble_width() << " px";
        }
    });
    EXPECT_EQ(code, 7);
}

// A sitting clip with frames deleted is left out of the listing as damaged; the pet still comes
// in and rests, on its next basic clip, instead of vanishing from the desktop.
TEST(PetOnTheDesktop, ADamagedSittingClipLeavesThePetOnItsOtherClips) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    auto seed = [](const tovalin::testing::TempHome& home) {
        seed_pet_on_disk(home);
        auto sit = home.data_dir() / "pets" / tovalin::testing::kSeededPet / "sit_idle";
        for (const char* frame : {"0001.webp", "0002.webp", "0003.webp"})
            ASSERT_TRUE(std::filesystem::remove(sit / frame)) << frame;
    };
    int code = with_pet_at_rest(seed, [](platform::GtkShell&, App&, ShellRun& run, StandIns&) {
        auto pet = pet_x_window();
        ASSERT_TRUE(pet && pet->mapped);
        EXPECT_TRUE(pet_opaque_point(run)) << "nothing drawn";
        auto clip = run.call("pet", "return document.querySelector('.pet-sprite')?.dataset.clip ?? null;");
        ASSERT_TRUE(clip && clip->is_string()) << (clip ? clip->dump() : clip.error());
        EXPECT_NE(clip->get<std::string>(), "sit_idle");
    });
    EXPECT_EQ(code, 7);
}
