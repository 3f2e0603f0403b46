// The Pets tab of the real program, driven through WebKitWebDriver under Xvfb: the stand-in
// serves the library lists, and a temporary HOME holds two installed pets with their clips, the
// first active and hidden. The tab lists both installed pets and the listed ones; a listed pet
// that is not installed shows its adoption form; choosing the second installed pet brings the
// pet window up drawing that pet, and the preferences hold it as the visible active pet.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "media/manifest.hpp"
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

constexpr const char* kFirst = "0b7e2a4c-1d3f-4a5b-9c6d-7e8f9a0b1c2d";
constexpr const char* kSecond = "3c9d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f";
// The sample library's pets: two free ones and a premium one (the private one needs a sign-in).
constexpr const char* kListedFree = "6f1c2b9e-0d3a-4e5f-8a71-2c4d5e6f7a01";
constexpr const char* kListedFree2 = "6f1c2b9e-0d3a-4e5f-8a71-2c4d5e6f7a02";
constexpr const char* kListedPremium = "6f1c2b9e-0d3a-4e5f-8a71-2c4d5e6f7a03";

// The colour of every clip of the second pet; the page's test frames (the first pet's) never
// use it.
constexpr std::array<std::uint8_t, 3> kSecondColour = {255, 128, 0};

constexpr std::array<const char*, 3> kClips = {"sit_idle", "lick_paw", "sleep_loop"};

void write_manifest(const fs::path& clip_dir, const char* key, std::vector<std::string> frames) {
    Manifest m;
    m.clip_key = key;
    m.fps = 8;
    m.width = m.height = 128;
    m.frames = std::move(frames);
    ASSERT_TRUE(write_clip_manifest(clip_dir, m));
}

// The pet row and its runtime row, as adoption leaves them.
void seed_pet_rows(sqlite::Connection& conn, const char* id, const char* name, long long created) {
    test::exec_or_fail(conn, fmt::format("INSERT INTO pet(id, name, status, created_at, updated_at) "
                                         "VALUES ('{}', '{}', 'adopted', {}, {})",
                                         id, name, created, created));
    test::exec_or_fail(conn, fmt::format("INSERT INTO pet_runtime(pet_id, updated_at_ms) VALUES ('{}', 1)", id));
}

// The first pet's clips are the page's test frames (128 × 128, transparent but for a block low
// in the middle); the second pet's have the same block in its own colour.
void seed_pets(const TempHome& home) {
    auto conn = test::open_at_version(home.data_dir());
    seed_pet_rows(conn, kFirst, "Mochi", 1);
    seed_pet_rows(conn, kSecond, "Pepper", 2);
    test::exec_or_fail(conn, fmt::format("UPDATE preferences SET active_pet_id = '{}', pet_visible = 0", kFirst));

    fs::path frames = fs::path(TOVALIN_SOURCE_DIR) / "ui/tests/fixtures/pet";
    for (const char* key : kClips) {
        fs::path dir = home.data_dir() / "pets" / kFirst / key;
        fs::create_directories(dir);
        std::vector<std::string> names;
        for (std::size_t i = 0; fs::exists(frames / key / fmt::format("frame_{:03}.webp", i)); ++i) {
            names.push_back(frame_file_name(i));
            fs::copy_file(frames / key / fmt::format("frame_{:03}.webp", i), dir / names.back());
        }
        write_manifest(dir, key, names);
    }

    auto bytes = block_frame_webp(kSecondColour, 48);
    ASSERT_FALSE(bytes.empty());
    for (const char* key : kClips) {
        fs::path dir = home.data_dir() / "pets" / kSecond / key;
        fs::create_directories(dir);
        std::vector<std::string> names;
        for (std::size_t i = 0; i < 2; ++i) {
            names.push_back(frame_file_name(i));
            ASSERT_TRUE(write_file_atomic(dir / names.back(), bytes));
        }
        write_manifest(dir, key, names);
    }
}

using test::query_text;

std::optional<XWindowInfo> pet_x_window(pid_t pid) {
    return x_window_titled(pid, "Tovalin");
}

bool pet_window_mapped(pid_t pid) {
    auto w = pet_x_window(pid);
    return w && w->mapped;
}

std::string card(const std::string& id) {
    return ".control-panel-pet-card[data-pet='" + id + "']";
}

}  // namespace

TEST(PetsTabRealApp, ListsInstalledAndListedPetsAndChoosingTheSecondShowsItsPetWindow) {
    if (!fs::exists(kWebKitDriver)) GTEST_SKIP() << "webkit2gtk-driver is not installed";
    TempHome home;
    seed_pets(home);
    if (HasFatalFailure()) return;

    // The stand-in: the sample library's lists and media, and an update feed with nothing newer.
    auto server = serve_sample_library();
    ASSERT_TRUE(server);

    // A build that reads the development overrides, pointed at the stand-in; the driver attaches.
    int inspector = free_tcp_port();
    ChildProcess app({TOVALIN_TEST_2_3_6_EXE, "--automation"}, sample_library_app_env(*server, inspector));
    AttachedDriver driver(kWebKitDriver, inspector);
    ASSERT_TRUE(driver.open_session());
    auto& s = driver.session();
    const auto db = home.data_dir() / "tovalin.sqlite3";

    // The Pets tab lists the two installed pets and the three listed ones.
    ASSERT_TRUE(
        s.until("document.body.dataset.route === 'control-panel' && "
                "document.querySelectorAll('.control-panel-pet-card').length === 5",
                60s))
        << s.script(
                "return [location.hash, [...document.querySelectorAll('.control-panel-pet-card')]"
                ".map((c) => c.dataset.pet)];")
               .dump();
    auto listed =
        s.script("return [...document.querySelectorAll('.control-panel-pet-card')].map((c) => c.dataset.pet);");
    std::vector<std::string> ids;
    for (const auto& id : listed) ids.push_back(id.get<std::string>());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{kFirst, kSecond, kListedFree, kListedFree2, kListedPremium}));
    EXPECT_EQ(s.script("return document.querySelector(\"" + card(kFirst) + " .control-panel-pet-name\").textContent;"),
              "Mochi");
    EXPECT_EQ(s.script("return document.querySelector(\"" + card(kSecond) + " .control-panel-pet-name\").textContent;"),
              "Pepper");
    // The first pet is the active one, and it is hidden.
    EXPECT_EQ(s.script("return document.querySelector(\"" + card(kFirst) + "\").getAttribute('aria-pressed');"),
              "true");
    EXPECT_FALSE(pet_window_mapped(app.pid()));

    // A listed pet that is not installed shows its adoption form, with its name to adopt it by.
    auto free_name = s.script("return document.querySelector(\"" + std::string(card(kListedFree)) +
                              "\").getAttribute('aria-label');");
    ASSERT_TRUE(free_name.is_string()) << free_name.dump();
    s.click(s.find(card(kListedFree)));
    EXPECT_TRUE(s.until(
        "(() => { const i = document.querySelector("
        "'.control-panel-pets-details .control-panel-adopt-form input');"
        " return !!i && i.value === " +
            free_name.dump() + " && !!document.querySelector('.control-panel-pets-details .control-panel-adopt'); })()",
        20s))
        << s.script("return document.querySelector('.control-panel-pets-details').innerText;").dump();
    // The choice is stored; a pet that is not installed brings no pet window.
    ASSERT_TRUE(eventually([&] { return query_text(db, "SELECT active_pet_id FROM preferences") == kListedFree; }, 20s))
        << query_text(db, "SELECT active_pet_id FROM preferences");
    EXPECT_FALSE(pet_window_mapped(app.pid()));

    // Choosing the second installed pet: its pet window comes up, stored as visible and active.
    s.click(s.find(card(kSecond)));
    EXPECT_TRUE(eventually([&] { return pet_window_mapped(app.pid()); }, 30s)) << "the pet window never appeared";
    EXPECT_TRUE(eventually(
        [&] {
            return query_text(db, "SELECT active_pet_id || ':' || pet_visible FROM preferences") ==
                   std::string(kSecond) + ":1";
        },
        20s))
        << query_text(db, "SELECT active_pet_id || ':' || pet_visible FROM preferences");
    EXPECT_TRUE(
        s.until("document.querySelector(\"" + card(kSecond) + "\").getAttribute('aria-pressed') === 'true'", 10s));

    // The pet window draws the second pet: its colour, which the first pet's clips never use.
    std::optional<long> drawn;
    EXPECT_TRUE(eventually(
        [&] {
            auto w = pet_x_window(app.pid());
            drawn = w ? x_window_pixels_of_colour(w->id, kSecondColour[0], kSecondColour[1], kSecondColour[2])
                      : std::nullopt;
            return drawn.value_or(0) > 0;
        },
        20s))
        << "pixels of the second pet's colour: " << (drawn ? std::to_string(*drawn) : "unreadable");

    driver.end_session();
    app.terminate();
    EXPECT_TRUE(app.wait(20s));
}
