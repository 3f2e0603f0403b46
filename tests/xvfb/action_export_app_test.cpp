// Web search and a clip export in the real program, driven from its control panel page through
// WebKitWebDriver under Xvfb. With a recording `xdg-open` first on PATH and "bing" as the
// search engine, search_web hands the browser exactly the engine's address. The ZIP export of an
// installed clip opens the system's save dialog in the download folder; the name typed there is
// where the archive lands, replacing an earlier file, and Escape answers null.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "support/db_test_env.hpp"
#include "support/media_fixtures.hpp"
#include "support/pet_on_disk.hpp"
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

constexpr const char* kPet = kSeededPet;

// The seeded pet with three frames of sit_idle, hidden, and "bing" as the search engine.
void seed_pet_with_sit_idle(const TempHome& home) {
    auto frame = block_frame_webp({40, 160, 40}, 32);
    ASSERT_FALSE(frame.empty());
    seed_pet_on_disk(home, {SeededClip{"sit_idle", 128, {frame, frame, frame}}});
    auto conn = test::open_at_version(home.data_dir());
    test::exec_or_fail(conn, "UPDATE preferences SET pet_visible = 0, search_engine = 'bing'");
}

// An `xdg-open` that writes each address it is given on a line of `record`.
fs::path recording_xdg_open(const TempHome& home, const fs::path& record) {
    fs::path bin = home.root() / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record.string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    return bin;
}

}  // namespace

TEST(ActionExportRealApp, SearchOpensTheEngineAndTheZipExportSavesWhereTheDialogSays) {
    if (!fs::exists(kWebKitDriver)) GTEST_SKIP() << "webkit2gtk-driver is not installed";
    TempHome home;
    seed_pet_with_sit_idle(home);
    if (HasFatalFailure()) return;
    fs::path downloads = home.root() / "Downloads";
    fs::create_directories(downloads);
    std::ofstream(downloads / "mine.zip") << "an earlier archive";
    fs::path record = home.root() / "opened.txt";
    fs::path bin = recording_xdg_open(home, record);

    auto server = serve_sample_library();
    ASSERT_TRUE(server);
    int inspector = free_tcp_port();
    auto env = sample_library_app_env(*server, inspector);
    const char* path = std::getenv("PATH");
    env.push_back("PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    ChildProcess app({TOVALIN_TEST_2_3_6_EXE, "--automation"}, env);
    AttachedDriver driver(kWebKitDriver, inspector);
    ASSERT_TRUE(driver.open_session());
    auto& s = driver.session();
    ASSERT_TRUE(s.until("document.body.dataset.route === 'control-panel' && !!window.__TOVALIN_IPC__", 60s));

    // search_web with no engine takes the preference's.
    auto searched = s.invoke("search_web", Json{{"query", "a b&c"}, {"engine", ""}});
    EXPECT_EQ(searched, (Json{{"ok", nullptr}}));
    EXPECT_TRUE(
        eventually([&] { return read_file(record).value_or("") == "https://www.bing.com/search?q=a%20b%26c\n"; }, 20s))
        << read_file(record).value_or("(nothing opened)");

    // The export waits for the dialog, so the page keeps its promise; each step answers the next
    // window the program maps (the dialog, then its question before replacing a file).
    auto export_and_answer = [&](const std::vector<std::string>& steps) -> Json {
        auto seen = x_windows_of(app.pid());
        s.script(fmt::format(
            "window.__exported = undefined; window.__TOVALIN_IPC__.invoke('export_local_action_zip', "
            "{{petId: '{}', clipKey: 'sit_idle'}}).then((v) => {{ window.__exported = {{ok: v ?? null}}; }}, "
            "(e) => {{ window.__exported = {{error: String(e)}}; }}); return true;",
            kPet));
        if (auto failed = answer_new_x_windows(app.pid(), seen, steps); !failed.empty()) return Json(failed);
        if (!s.until("window.__exported !== undefined", 20s)) return Json("no answer");
        return s.script("return window.__exported;");
    };
    // A name typed alone lands in the folder the dialog opened in; replacing asks first.
    auto saved = export_and_answer({"key ctrl+a type mine.zip && xdotool key Return", "key Return"});
    EXPECT_EQ(saved, (Json{{"ok", (downloads / "mine.zip").string()}}));
    EXPECT_EQ(output_of("zipinfo -1 '" + (downloads / "mine.zip").string() + "'"),
              "sit_idle/0000.webp\nsit_idle/0001.webp\nsit_idle/0002.webp\nsit_idle/manifest.json\n");
    EXPECT_EQ(output_of("ls -A '" + downloads.string() + "'"), "mine.zip\n");

    auto cancelled = export_and_answer({"key Escape"});
    EXPECT_EQ(cancelled, (Json{{"ok", nullptr}}));

    driver.end_session();
    app.terminate();
    EXPECT_TRUE(app.wait(20s));
}
