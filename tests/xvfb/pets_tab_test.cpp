// The Pets tab of the real program, driven through WebKitWebDriver under Xvfb: the stand-in
// serves the library lists, and a temporary HOME holds two installed pets with their clips, the
// first active and hidden. The tab lists both installed pets and the listed ones; a listed pet
// that is not installed shows its adoption form; choosing the second installed pet brings the
// pet window up drawing that pet, and the preferences hold it as the visible active pet. A new
// user's adoption learns the pet's basics from the archives on the HTTPS content network.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "media/manifest.hpp"
#include "media/webp.hpp"
#include "standin/account_service.hpp"
#include "standin/library.hpp"
#include "standin/standin.hpp"
#include "support/db_test_env.hpp"
#include "support/media_fixtures.hpp"
#include "support/net_env.hpp"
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

// The start-up's task records as the page wrote them to the log, for a failure's message.
std::string startup_tasks(const TempHome& home) {
    std::string out, line;
    std::istringstream log(read_text(home.log_file()));
    while (std::getline(log, line))
        if (line.find("interface-startup-task") != std::string::npos && line.find("\"running\"") == std::string::npos)
            out += "\n" + line;
    return out;
}

std::string card(const std::string& id) {
    return ".control-panel-pet-card[data-pet='" + id + "']";
}

// The stand-ins serve the sample library's lists and media (`cdn` and `api` may be one server)
// and an update feed with nothing newer.
void serve_library_on(standin::StandIn& cdn, standin::StandIn& api) {
    auto library = standin::load_sample_library(fs::path(TOVALIN_BINARY_DIR) / "standin-library", "sample-token");
    ASSERT_TRUE(library) << library.error();
    standin::serve_library(cdn, api, std::move(*library));
    standin::add_update_routes(cdn, std::nullopt);
}

// A build that reads the development overrides, pointed at the stand-ins, for the driver to
// attach to on `inspector`.
std::unique_ptr<ChildProcess> start_app(const standin::StandIn& cdn, const standin::StandIn& api, int inspector,
                                        std::vector<std::string> env = {}) {
    env.push_back("TOVALIN_WEB_API_ORIGIN=" + api.origin());
    env.push_back("TOVALIN_CDN_ORIGIN=" + cdn.origin());
    env.push_back("TOVALIN_UPDATE_FEED=" + cdn.url("/download/desktop/latest.json"));
    env.push_back("WEBKIT_INSPECTOR_SERVER=127.0.0.1:" + std::to_string(inspector));
    return std::make_unique<ChildProcess>(std::vector<std::string>{TOVALIN_TEST_2_3_6_EXE, "--automation"},
                                          std::move(env));
}

// The sample library with its content network over HTTPS with a test certificate, as the
// development run serves it (the web API on plain loopback HTTP), and the bundle a development
// build trusts it by: the CA for the back end's requests and the server's own certificate,
// which the web view accepts for the stand-in's host.
struct HttpsLibrary {
    test::TestCa ca;
    fs::path bundle;
    std::unique_ptr<standin::StandIn> cdn;
    standin::StandIn api;

    explicit HttpsLibrary(const TempHome& home) { serve(home); }
    std::unique_ptr<ChildProcess> start_app(int inspector) const {
        return ::start_app(*cdn, api, inspector, {"TOVALIN_CA_BUNDLE=" + bundle.string()});
    }

private:
    void serve(const TempHome& home) {
        fs::create_directories(home.root() / "ca");
        ca = test::make_test_ca(home.root() / "ca");
        bundle = home.root() / "ca" / "bundle.pem";
        ASSERT_TRUE(write_file_atomic(bundle, read_text(ca.ca_cert) + read_text(ca.server_cert)));
        cdn = std::make_unique<standin::StandIn>(standin::TlsFiles{ca.server_cert.string(), ca.server_key.string()});
        serve_library_on(*cdn, api);
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_TRUE(cdn->start());
        ASSERT_TRUE(api.start());
    }
};

}  // namespace

TEST(PetsTabRealApp, ListsInstalledAndListedPetsAndChoosingTheSecondShowsItsPetWindow) {
    if (!fs::exists(kWebKitDriver)) GTEST_SKIP() << "webkit2gtk-driver is not installed";
    TempHome home;
    seed_pets(home);
    if (HasFatalFailure()) return;

    // The stand-in: the sample library's lists and media, and an update feed with nothing newer.
    auto server = serve_sample_library();
    ASSERT_TRUE(server);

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

// A build with no update signing key: its quiet update check is refused every time, and the
// Refresh on the Pets tab still reads as complete and keeps the time of the refresh, as the
// start-up's own refresh does.
TEST(PetsTabRealApp, RefreshWithoutAnUpdateKeyIsCompleteAndKeepsItsTime) {
    if (!fs::exists(kWebKitDriver)) GTEST_SKIP() << "webkit2gtk-driver is not installed";
    TempHome home;
    seed_pets(home);
    if (HasFatalFailure()) return;

    standin::StandIn server;
    serve_library_on(server, server);
    if (HasFatalFailure()) return;
    // The account service of the development run's stand-in (the premium pack plan).
    standin::AccountService accounts(server, standin::sample_account());
    ASSERT_TRUE(server.start());

    int inspector = free_tcp_port();
    auto started = start_app(server, server, inspector);
    ChildProcess& app = *started;
    AttachedDriver driver(kWebKitDriver, inspector);
    ASSERT_TRUE(driver.open_session());
    auto& s = driver.session();

    const std::string stored = "localStorage.getItem('tovalin-desktop-data-refresh-at')";
    ASSERT_TRUE(s.until("document.body.dataset.route === 'control-panel' && " + stored + " !== null", 60s))
        << s.script("return [location.hash, " + stored + "];").dump() << startup_tasks(home);
    const auto first = std::stoll(s.script("return " + stored + ";").get<std::string>());

    const std::string refresh =
        "(() => [...document.querySelectorAll('.control-panel-section-action')]"
        ".find((b) => b.textContent.includes('↻')))()";
    ASSERT_TRUE(s.until(refresh + " && !" + refresh + ".disabled", 30s));
    s.script("return " + refresh + ".click();");
    ASSERT_TRUE(s.until("!!document.querySelector('.control-panel-refresh-feedback')", 30s));
    auto feedback = s.script("return document.querySelector('.control-panel-refresh-feedback').className;");
    EXPECT_EQ(feedback.dump().find("is-partial"), std::string::npos) << feedback.dump();
    ASSERT_TRUE(s.until("Number(" + stored + ") > " + std::to_string(first), 10s))
        << s.script("return " + stored + ";").dump();
    ASSERT_TRUE(s.until(refresh + " && !" + refresh + ".disabled", 30s));

    // The window taking the keyboard focus again within the day refreshes nothing; with the
    // stored time a day old, the next focus does (so the focus does reach the refresh).
    auto panel = x_window_titled(app.pid(), "Tovalin Control Panel");
    ASSERT_TRUE(panel && panel->mapped);
    XClickTarget elsewhere(0, 0, 40, 40);
    ASSERT_TRUE(elsewhere.ok());
    ASSERT_TRUE(eventually([&] { return elsewhere.viewable(); }, 10s));
    ASSERT_EQ(s.script_async("const done = arguments[arguments.length - 1]; window.__focuses = 0;"
                             "window.__TOVALIN_IPC__.listen('tovalin://focus', () => { window.__focuses++; })"
                             ".then(() => done(true), () => done(false));"),
              Json(true));
    auto pack_requests = [&] {
        auto all = server.requests();
        return std::count_if(all.begin(), all.end(),
                             [](const auto& r) { return r.path.starts_with("/assets/pet-packs/free-"); });
    };
    auto focus_panel = [&](int count) {
        ASSERT_TRUE(elsewhere.take_focus());
        ASSERT_EQ(std::system(fmt::format("xdotool windowfocus --sync {}", panel->id).c_str()), 0);
        ASSERT_TRUE(s.until("window.__focuses >= " + std::to_string(count), 10s))
            << s.script("return window.__focuses;").dump();
    };
    const auto refreshed_at = s.script("return " + stored + ";");
    const auto packs = pack_requests();
    focus_panel(1);
    // What the focus asked of the back end went out before this round trip's answer.
    ASSERT_EQ(s.invoke("get_preferences").contains("ok"), true);
    EXPECT_TRUE(s.script("return !" + refresh + ".disabled;") == Json(true));
    EXPECT_EQ(pack_requests(), packs);
    EXPECT_EQ(s.script("return " + stored + ";"), refreshed_at);

    s.script(
        "localStorage.setItem('tovalin-desktop-data-refresh-at', String(Date.now() - 25 * 3600 * 1000));"
        "return true;");
    focus_panel(2);
    ASSERT_TRUE(s.until("Number(" + stored + ") > Date.now() - 3600 * 1000", 30s))
        << s.script("return " + stored + ";").dump();
    EXPECT_EQ(pack_requests(), packs + 1);

    driver.end_session();
    app.terminate();
    EXPECT_TRUE(app.wait(20s));
}

// The content network over HTTPS with a test certificate, as the development run serves it: the
// web view accepts that certificate for the stand-in's host, so the listed pets' avatars are
// drawn rather than their letters.
TEST(PetsTabRealApp, TheStandInsHttpsAvatarsAreDrawn) {
    if (!fs::exists(kWebKitDriver)) GTEST_SKIP() << "webkit2gtk-driver is not installed";
    TempHome home;
    HttpsLibrary library(home);
    if (HasFatalFailure()) return;
    int inspector = free_tcp_port();
    auto started = library.start_app(inspector);
    ChildProcess& app = *started;
    AttachedDriver driver(kWebKitDriver, inspector);
    ASSERT_TRUE(driver.open_session());
    auto& s = driver.session();

    const std::string listed = "document.querySelector(\"" + card(kListedFree) + "\")";
    ASSERT_TRUE(s.until("document.body.dataset.route === 'control-panel' && !!" + listed, 60s));
    // Drawn: the image decoded, not replaced by the letter after a failed load.
    EXPECT_TRUE(s.until("(() => { const i = " + listed +
                            ".querySelector('img.control-panel-pet-avatar');"
                            " return !!i && i.src.startsWith('https://') && i.complete && i.naturalWidth > 0; })()",
                        30s))
        << s.script("return " + listed + ".innerHTML;").dump();
    EXPECT_EQ(s.script("return " + listed + ".querySelectorAll('.is-letter').length;"), 0);

    driver.end_session();
    app.terminate();
    EXPECT_TRUE(app.wait(20s));
}

// A new user adopts a free listed pet on the Pets tab: its basics are learned from the
// archives the list names on the HTTPS content network, each stored as an installed clip, and
// the pet comes out on the desktop playing its sitting clip in its own colours.
TEST(PetsTabRealApp, AnAdoptedPetLearnsItsBasicsFromTheirArchivesAndComesOutSitting) {
    if (!fs::exists(kWebKitDriver)) GTEST_SKIP() << "webkit2gtk-driver is not installed";
    TempHome home;
    HttpsLibrary library(home);
    if (HasFatalFailure()) return;
    int inspector = free_tcp_port();
    auto started = library.start_app(inspector);
    ChildProcess& app = *started;
    AttachedDriver driver(kWebKitDriver, inspector);
    ASSERT_TRUE(driver.open_session());
    auto& s = driver.session();
    const auto db = home.data_dir() / "tovalin.sqlite3";
    const fs::path pet_dir = home.data_dir() / "pets" / kListedFree;

    ASSERT_TRUE(s.until(
        "document.body.dataset.route === 'control-panel' && !!document.querySelector(\"" + card(kListedFree) + "\")",
        60s))
        << startup_tasks(home);
    s.click(s.find(card(kListedFree)));
    ASSERT_TRUE(s.until("!!document.querySelector('.control-panel-pets-details .control-panel-adopt')", 20s));
    s.click(s.find(".control-panel-pets-details .control-panel-adopt"));

    // Each basic key installed from its archive: the clip's manifest is the playable path, with
    // no task and no raw video behind it.
    const std::string rows_query = fmt::format(
        "SELECT group_concat(action_key || '|' || ifnull(playable_path, 'NULL') || '|' || ifnull(task_id, 'NULL') || "
        "'|' || ifnull(raw_url, 'NULL'), ';') FROM (SELECT * FROM pet_action WHERE pet_id = '{}' ORDER BY action_key)",
        kListedFree);
    std::string expected_rows;
    for (const char* key : {"lick_paw", "look_around", "sit_idle"})
        expected_rows += (expected_rows.empty() ? "" : ";") + std::string(key) + "|" +
                         (pet_dir / key / "manifest.json").string() + "|NULL|NULL";
    EXPECT_TRUE(eventually([&] { return query_text(db, rows_query) == expected_rows; }, 120s))
        << query_text(db, rows_query) << "\n"
        << s.script("return document.querySelector('.control-panel-pets-details')?.innerText;").dump();
    EXPECT_EQ(query_text(db, fmt::format("SELECT status FROM pet WHERE id = '{}'", kListedFree)), "adopted");
    // Learned through the archives: one download of each, nothing from the web API for them.
    std::vector<std::string> archives;
    for (const auto& r : library.cdn->requests())
        if (r.path.ends_with(".zip")) archives.push_back(r.method + " " + r.path);
    std::sort(archives.begin(), archives.end());
    EXPECT_EQ(archives, (std::vector<std::string>{"GET /media/miso-lick_paw.zip", "GET /media/miso-look_around.zip",
                                                  "GET /media/miso-sit_idle.zip"}));
    for (const auto& entry : fs::directory_iterator(pet_dir)) {
        const auto name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with(".zip-") || name.starts_with(".extract-") || name.starts_with(".webp-")) << name;
    }

    // The pet comes out: its window is mapped, playing the sitting clip, drawn in the fur colour
    // of the sample cat's frames.
    ASSERT_TRUE(eventually([&] { return pet_window_mapped(app.pid()); }, 60s)) << "the pet window never appeared";
    // The pet page plays the sitting clip, and the window shows it in X.
    Json handles = s.get("/window/handles")["value"];
    const std::string panel = s.get("/window")["value"].get<std::string>();
    bool pet_page = false;
    for (const auto& handle : handles) {
        if (handle == panel) continue;
        s.post("/window", {{"handle", handle}});
        if (s.script("return location.hash;") != "#/pet") continue;
        pet_page = true;
        EXPECT_TRUE(s.until("document.querySelector('.pet-sprite')?.dataset.clip === 'sit_idle'", 60s))
            << s.script("return document.querySelector('.pet-sprite')?.dataset.clip ?? null;").dump();
    }
    EXPECT_TRUE(pet_page) << handles.dump();
    s.post("/window", {{"handle", panel}});
    std::optional<long> drawn;
    EXPECT_TRUE(eventually(
        [&] {
            auto w = pet_x_window(app.pid());
            drawn = w ? x_window_pixels_of_colour(w->id, 231, 146, 71) : std::nullopt;
            return drawn.value_or(0) > 100;
        },
        30s))
        << "pixels of the pet's fur: " << (drawn ? std::to_string(*drawn) : "unreadable");

    driver.end_session();
    app.terminate();
    EXPECT_TRUE(app.wait(20s));
}
