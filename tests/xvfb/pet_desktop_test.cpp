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
#include <optional>

#include "app/app.hpp"
#include "app/bridge/dispatcher.hpp"
#include "app/config.hpp"
#include "app/setup.hpp"
#include "database/database.hpp"
#include "i18n/i18n.hpp"
#include "local_clips/manifest.hpp"
#include "pet_library/pet_storage.hpp"
#include "preferences/preferences.hpp"
#include "support/db_test_env.hpp"
#include "support/gtk_shell_run.hpp"
#include "support/temp_home.hpp"
#include "support/x11_windows.hpp"
#include "tray/tray.hpp"
#include "window/geometry.hpp"

using namespace tovalin;
using tovalin::testing::ShellRun;

namespace {

namespace fs = std::filesystem;

constexpr const char* kPet = "0b7e2a4c-1d3f-4a5b-9c6d-7e8f9a0b1c2d";

// The pet row, its runtime row, the preferences naming it, and basic clips made of the page's
// test frames (128 × 128, transparent but for a block low in the middle).
void seed_pet_on_disk(const tovalin::testing::TempHome& home, std::optional<std::string> stored_position = {}) {
    auto conn = tovalin::test::open_at_version(home.data_dir());
    tovalin::test::exec_or_fail(conn, fmt::format("INSERT INTO pet(id, name, status, created_at, updated_at) "
                                                  "VALUES ('{}', 'Mochi', 'adopted', 1, 1)",
                                                  kPet));
    tovalin::test::exec_or_fail(conn,
                                fmt::format("INSERT INTO pet_runtime(pet_id, updated_at_ms) VALUES ('{}', 1)", kPet));
    tovalin::test::exec_or_fail(conn, fmt::format("UPDATE preferences SET active_pet_id = '{}'", kPet));
    if (stored_position)
        tovalin::test::exec_or_fail(
            conn, fmt::format("INSERT INTO app_state VALUES ('pet_position', '{}', 1)", *stored_position));
    fs::path pet_dir = home.data_dir() / "pets" / kPet;
    fs::path frames = fs::path(TOVALIN_SOURCE_DIR) / "ui/tests/fixtures/pet";
    for (const char* key : {"sit_idle", "lick_paw", "sleep_loop"}) {
        Manifest m;
        m.clip_key = key;
        m.fps = 8;
        m.width = m.height = 128;
        fs::create_directories(pet_dir / key);
        for (std::size_t i = 0; fs::exists(frames / key / fmt::format("frame_{:03}.webp", i)); ++i) {
            m.frames.push_back(frame_file_name(i));
            fs::copy_file(frames / key / fmt::format("frame_{:03}.webp", i), pet_dir / key / m.frames.back());
        }
        ASSERT_TRUE(write_clip_manifest(pet_dir / key, m));
    }
}

// Answers what start-up and the account data will answer once they exist.
struct StandIns {
    std::atomic<bool> snapshot_read{false};
    std::atomic<int> reveals{0};
    std::atomic<int> drag_begins{0};
    std::atomic<int> last_passthrough{-1};  // -1 unknown, else the last switch made

    tovalin::testing::InvokeIntercept intercept() {
        return [this](App&, platform::Invocation& inv) {
            if (inv.command == "get_pet_library_snapshot") {
                snapshot_read = true;
                inv.resolver(true, snapshot(false));
                return true;
            }
            if (inv.command == "read_catalog_actions_cache") {
                inv.resolver(true, Json(nullptr));
                return true;
            }
            if (inv.command == "reveal_pet_window") ++reveals;
            if (inv.command == "begin_pet_drag") ++drag_begins;
            if (inv.command == "set_cursor_passthrough" && inv.window_label == "pet") {
                // Noted once the switch has been made, not when it is asked for.
                bool enabled = inv.args.value("enabled", false);
                inv.resolver = [this, enabled, reply = std::move(inv.resolver)](bool ok, Json value) {
                    if (ok) last_passthrough = enabled;
                    reply(ok, std::move(value));
                };
            }
            return false;
        };
    }
    static Json snapshot(bool ready) {
        return {{"ready", ready},
                {"pets", Json::array()},
                {"sessionStatus", "signedOut"},
                {"petListOk", true},
                {"petListError", nullptr},
                {"creditsPrefetched", false},
                {"networkTasks", Json::array()}};
    }
};

std::optional<std::string> stored_position(App& app) {
    auto value =
        database_state(app).with_connection([](sqlite::Connection& conn) -> Result<std::optional<std::string>> {
            auto q = conn.prepare("SELECT value FROM app_state WHERE key = 'pet_position'");
            if (!q) return fail(q.error());
            auto row = q->step();
            if (!row || !*row) return std::optional<std::string>();
            auto text = q->text(0);
            if (!text) return fail(text.error());
            return std::optional<std::string>(*text);
        });
    return value ? *value : std::nullopt;
}

std::optional<tovalin::testing::XWindowInfo> pet_x_window() {
    return tovalin::testing::x_window_titled(getpid(), "Tovalin");
}

// Announces start-up once the pet page has asked for the snapshot, and waits for the pet to
// come to rest: the entrance ends by storing where the pet stands.
void start_and_wait_for_rest(ShellRun& run, App& app, StandIns& stand_ins) {
    // The pointer of an earlier test stays where it was: keep it away from the pet's path.
    ASSERT_EQ(std::system("xdotool mousemove 1919 0"), 0);
    register_all_commands(app);
    ASSERT_TRUE(run.pump_until([&] { return stand_ins.snapshot_read.load(); }, 30000)) << "the pet page never started";
    app.emit("startup-ready", StandIns::snapshot(true));
    ASSERT_TRUE(run.pump_until(
        [&] {
            auto w = pet_x_window();
            return w && w->mapped && stored_position(app).has_value();
        },
        30000))
        << "the pet never came to rest";
}

struct PagePoint {
    int x = 0, y = 0;
};

// A point of the drawn pet in window coordinates: the middle of its opaque pixels.
std::optional<PagePoint> opaque_point(ShellRun& run) {
    auto r = run.call("pet",
                      "const c = document.querySelector('canvas'); if (!c || !c.width) return null;"
                      "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
                      "let n = 0, sx = 0, sy = 0;"
                      "for (let y = 0; y < c.height; y++) for (let x = 0; x < c.width; x++)"
                      "  if (d[(y * c.width + x) * 4 + 3] === 255) { n++; sx += x; sy += y; }"
                      "if (!n) return null; const b = c.getBoundingClientRect();"
                      "return { x: Math.round(b.left + (sx / n) * b.width / c.width),"
                      "         y: Math.round(b.top + (sy / n) * b.height / c.height) };");
    if (!r || !r->is_object()) return std::nullopt;
    return PagePoint{(*r)["x"].get<int>(), (*r)["y"].get<int>()};
}

void xdotool(const std::string& args) {
    ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

}  // namespace

TEST(PetOnTheDesktop, EntersRestsIsDraggedAndIsHiddenAndShownFromTheTray) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    tovalin::testing::TempHome home;
    seed_pet_on_disk(home);
    auto context = make_application_context();
    StandIns stand_ins;

    int code = tovalin::testing::run_in_gtk_shell(
        context,
        [&](platform::GtkShell& shell, App& app) {
            ShellRun run{shell};
            start_and_wait_for_rest(run, app, stand_ins);
            auto work = primary_monitor_work_area(app).value();
            auto pet = pet_x_window().value();
            EXPECT_EQ(pet.x, work.x + 72);
            EXPECT_EQ(pet.y + pet.height, work.y + work.height - 48);

            // Drag by the pointer's offset; the bottom centre is stored where the pet stands.
            auto grip = opaque_point(run);
            ASSERT_TRUE(grip) << "nothing opaque drawn";
            int gx = pet.x + grip->x, gy = pet.y + grip->y;
            xdotool(fmt::format("mousemove {} {}", gx, gy));
            ASSERT_TRUE(run.pump_until([&] { return stand_ins.last_passthrough == 0; }));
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
            xdotool(fmt::format("mousemove {} {}", moved.x + 3, moved.y + moved.height - 3));
            ASSERT_TRUE(run.pump_until([&] { return stand_ins.last_passthrough == 1; }));
            xdotool("click 1");
            EXPECT_TRUE(run.pump_until([&] { return below.presses() == 1; }));
            auto point = opaque_point(run).value();
            xdotool(fmt::format("mousemove {} {}", moved.x + point.x, moved.y + point.y));
            ASSERT_TRUE(run.pump_until([&] { return stand_ins.last_passthrough == 0; }));
            xdotool("click 1");
            EXPECT_TRUE(run.wait_for("pet", "return window.__presses === 1;", 10));
            EXPECT_EQ(below.presses(), 1);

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
        },
        stand_ins.intercept());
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
            start_and_wait_for_rest(run, app, stand_ins);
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
            start_and_wait_for_rest(run, app, stand_ins);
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
