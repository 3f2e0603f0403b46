// The Actions tab of the real program, driven through WebKitWebDriver under Xvfb: a temporary
// HOME holds an adopted pet whose ten basic clips are installed, each drawn in its own colour
// (hide_seek with nine frames), and the stand-in serves the library lists. Opening the panel on
// lick_paw selects it as learned and previews its frames through the asset protocol; choosing
// sleep_loop previews that clip with its sleep letter; the choice survives a restart.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "local_clips/manifest.hpp"
#include "support/db_test_env.hpp"
#include "support/media_fixtures.hpp"
#include "support/process.hpp"
#include "support/sample_library_app.hpp"
#include "support/temp_home.hpp"
#include "support/webdriver.hpp"
#include "support/x11_windows.hpp"

using namespace tovalin;
using namespace tovalin::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPet = "0b7e2a4c-1d3f-4a5b-9c6d-7e8f9a0b1c2d";

struct BasicClip {
    const char* key;
    std::array<std::uint8_t, 3> colour;
    std::size_t frames;
};

// Every clip its own colour, so the preview shows which clip it plays.
constexpr std::array<BasicClip, 10> kBasics = {{
    {"sit_idle", {40, 160, 40}, 2},
    {"sleep_loop", {30, 60, 220}, 2},
    {"typing", {220, 200, 20}, 2},
    {"hide_seek", {150, 60, 200}, 9},
    {"lick_paw", {230, 40, 40}, 2},
    {"look_around", {20, 200, 200}, 2},
    {"scratch", {250, 140, 20}, 2},
    {"happy_squint", {240, 120, 200}, 2},
    {"tongue_boop", {120, 90, 40}, 2},
    {"tease", {100, 100, 100}, 2},
}};

const BasicClip& clip_of(const std::string& key) {
    for (const auto& c : kBasics)
        if (key == c.key) return c;
    throw std::logic_error("no such clip");
}

void seed_pet(const TempHome& home) {
    auto conn = test::open_at_version(home.data_dir());
    test::exec_or_fail(conn, fmt::format("INSERT INTO pet(id, name, status, created_at, updated_at) "
                                         "VALUES ('{}', 'Mochi', 'adopted', 1, 1)",
                                         kPet));
    test::exec_or_fail(conn, fmt::format("INSERT INTO pet_runtime(pet_id, updated_at_ms) VALUES ('{}', 1)", kPet));
    test::exec_or_fail(conn, fmt::format("UPDATE preferences SET active_pet_id = '{}', pet_visible = 0", kPet));
    for (const auto& clip : kBasics) {
        fs::path dir = home.data_dir() / "pets" / kPet / clip.key;
        fs::create_directories(dir);
        auto bytes = block_frame_webp(clip.colour, 32);
        ASSERT_FALSE(bytes.empty());
        Manifest m;
        m.clip_key = clip.key;
        m.fps = 8;
        m.width = m.height = 128;
        for (std::size_t i = 0; i < clip.frames; ++i) {
            m.frames.push_back(frame_file_name(i));
            ASSERT_TRUE(write_file_atomic(dir / m.frames.back(), bytes));
        }
        ASSERT_TRUE(write_clip_manifest(dir, m));
    }
}

const std::string kSelected =
    "document.querySelector('.is-actions .control-panel-actions-row[aria-current=\"true\"]')?.dataset.key";

// The preview canvas's colour at its centre, as "r,g,b,a" (empty without a readable canvas).
const std::string kCentre =
    "(() => { const c = document.querySelector('.is-actions .control-panel-actions-canvas');"
    " if (!c) return ''; try { return Array.from(c.getContext('2d').getImageData(c.width >> 1, c.height >> 1, 1, "
    "1).data).join(','); } catch (e) { return 'unreadable: ' + e; } })()";

std::string colour_text(const BasicClip& clip) {
    return fmt::format("{},{},{},255", clip.colour[0], clip.colour[1], clip.colour[2]);
}

// The program on the stand-in with a driver attached.
struct RunningApp {
    ChildProcess app;
    AttachedDriver driver;
    RunningApp(const standin::StandIn& server, int inspector)
        : app({TOVALIN_TEST_2_3_6_EXE, "--automation"}, sample_library_app_env(server, inspector)),
          driver(kWebKitDriver, inspector) {}
};

}  // namespace

TEST(ActionsTabRealApp, OpensOnAClipPreviewsInstalledClipsAndKeepsTheChoiceAcrossARestart) {
    if (!fs::exists(kWebKitDriver)) GTEST_SKIP() << "webkit2gtk-driver is not installed";
    TempHome home;
    seed_pet(home);
    if (HasFatalFailure()) return;

    auto server = serve_sample_library();
    ASSERT_TRUE(server);

    {
        RunningApp run(*server, free_tcp_port());
        ASSERT_TRUE(run.driver.open_session());
        auto& s = run.driver.session();
        ASSERT_TRUE(s.until("document.body.dataset.route === 'control-panel' && !!window.__TOVALIN_IPC__", 60s));

        auto opened = s.invoke("open_control_panel_window", Json{{"tab", "actions"}, {"clipKey", "lick_paw"}});
        ASSERT_TRUE(opened.contains("ok")) << opened.dump();
        ASSERT_TRUE(s.until(kSelected + " === 'lick_paw'", 30s))
            << s.script("return [location.hash, document.querySelector('.is-actions')?.innerText];").dump();
        EXPECT_EQ(
            s.script("return document.querySelector('.is-actions .control-panel-actions-row[data-key=\"lick_paw\"] "
                     ".control-panel-actions-row-status').textContent;"),
            "Learned");
        // the frames come through the asset protocol, readable: the preview shows lick_paw's colour
        EXPECT_TRUE(s.until(kCentre + " === '" + colour_text(clip_of("lick_paw")) + "'", 2s))
            << s.script("return " + kCentre + ";").dump();
        // and so does the window on the desktop
        auto panel = x_window_titled(run.app.pid(), "Tovalin Control Panel");
        ASSERT_TRUE(panel);
        const auto& lick = clip_of("lick_paw").colour;
        EXPECT_TRUE(eventually(
            [&] { return x_window_pixels_of_colour(panel->id, lick[0], lick[1], lick[2]).value_or(0) > 100; }, 10s));

        // choosing sleep_loop previews it, with its sleep letter over the drawn frame
        s.click(s.find(".is-actions .control-panel-actions-row[data-key='sleep_loop']"));
        EXPECT_TRUE(s.until(kCentre + " === '" + colour_text(clip_of("sleep_loop")) + "'", 5s))
            << s.script("return " + kCentre + ";").dump();
        EXPECT_TRUE(
            s.until("Number(document.querySelector('.is-actions [data-sleep-letters] > *')?.style.opacity ?? 0) "
                    "> 0",
                    10s));
        run.driver.end_session();
        run.app.terminate();
        ASSERT_TRUE(run.app.wait(20s));
    }

    // after a restart the tab still shows sleep_loop chosen
    RunningApp again(*server, free_tcp_port());
    ASSERT_TRUE(again.driver.open_session());
    auto& s = again.driver.session();
    ASSERT_TRUE(s.until("document.body.dataset.route === 'control-panel' && !!window.__TOVALIN_IPC__", 60s));
    auto opened = s.invoke("open_control_panel_window", Json{{"tab", "actions"}, {"clipKey", nullptr}});
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    EXPECT_TRUE(s.until(kSelected + " === 'sleep_loop'", 30s))
        << s.script("return [location.hash, document.querySelector('.is-actions')?.innerText];").dump();
    EXPECT_TRUE(s.until(kCentre + " === '" + colour_text(clip_of("sleep_loop")) + "'", 5s));
    again.driver.end_session();
    again.app.terminate();
    EXPECT_TRUE(again.app.wait(20s));
}
