// The administrator's action menu in the real program, driven through WebKitWebDriver: signed in
// through a saved token in a real keyring as an account with role "admin", an adopted pet with
// its ten basics installed, and the stand-in over HTTPS (test CA) whose action board lists
// lick_paw (deletable, its raw video on the media route) and sit_idle. Export ZIP and Export Raw
// save where the system's save dialog says; Delete Action removes lick_paw on the service and
// on disk; a delete the service refuses leaves sit_idle as it was.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "standin/account_service.hpp"
#include "standin/pet_actions.hpp"
#include "standin/standin.hpp"
#include "support/db_test_env.hpp"
#include "support/keyring_app.hpp"
#include "support/media_fixtures.hpp"
#include "support/net_env.hpp"
#include "support/pet_on_disk.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"
#include "support/webdriver.hpp"
#include "support/x11_windows.hpp"

namespace tovalin {
namespace {

using namespace std::chrono_literals;
using testing::AttachedDriver;
using testing::ChildProcess;
using testing::kSeededPet;
namespace fs = std::filesystem;

constexpr const char* kBasics[] = {"sit_idle",    "sleep_loop", "typing",       "hide_seek",   "lick_paw",
                                   "look_around", "scratch",    "happy_squint", "tongue_boop", "tease"};

// Everything the program meets: home directory, services, pet files, database rows and saved
// token. Members are built in this order and destroyed in reverse, so the order matters: the
// server takes its certificate from `ca`, `debug_file` needs `home`, and the services that were
// given the server go before it does.
struct AdminRig {
    testing::TempHome home;
    const test::TestCa& ca = test::shared_test_ca();
    standin::StandIn server{standin::TlsFiles{ca.server_cert.string(), ca.server_key.string()}};
    std::unique_ptr<standin::AccountService> accounts;
    std::unique_ptr<standin::PetActionsService> boards;
    std::unique_ptr<testing::SavedSignIn> sign_in;
    std::string debug_file = (home.root() / "stderr.txt").string();
    std::string board_path = std::string(standin::kPetActionsPath) + kSeededPet;
    // The explicit length keeps the leading zero bytes; read as a plain C string, the literal
    // would end at the first one.
    std::string raw_video = std::string("\0\0\0\x18", 4) + "ftypmp42, the stand-in's raw video of lick_paw";
    std::string token;

    AdminRig() {
        auto admin = standin::sample_account();
        admin.role = "admin";
        accounts = std::make_unique<standin::AccountService>(server, admin);
        // The board asks the account service about each token, so the sign-in saved below opens
        // both. The lambda holds `this`, so the rig must stay where it was built.
        boards = std::make_unique<standin::PetActionsService>(
            server, [this](const std::string& t) { return accounts->token_valid(t); });
        standin::add_update_routes(server, std::nullopt);
        const std::string raw_name = std::string(kSeededPet) + "/lick_paw/raw.mp4";
        standin::serve_pet_action_video(server, raw_name, raw_video);
        if (auto started = server.start(); !started) ADD_FAILURE() << started.error();
        // Built once the server has started, since rawUrl carries its origin.
        auto lick_paw = standin::pet_action_row("lick_paw", "ready", true);
        lick_paw["rawUrl"] = server.origin() + standin::kPetActionMediaPath + raw_name;
        lick_paw["rawFileName"] = "lick_paw.mp4";
        boards->set_rows(kSeededPet, Json::array({lick_paw, standin::pet_action_row("sit_idle", "ready", true)}));

        std::vector<testing::SeededClip> clips;
        for (const char* key : kBasics) {
            auto& clip = clips.emplace_back(testing::SeededClip{.key = key});
            // Nine frames for hide_seek and two for the others, which is why the ZIP of sit_idle
            // must hold exactly 0000.webp and 0001.webp. Making one side a std::string compares
            // the text rather than two pointers.
            clip.webp_frames.assign(key == std::string("hide_seek") ? 9 : 2,
                                    testing::block_frame_webp({200, 80, 40}, 32));
        }
        testing::seed_pet_on_disk(home, clips);
        auto conn = test::open_at_version(home.data_dir());
        test::exec_or_fail(conn, "UPDATE preferences SET pet_visible = 0");
        for (const char* key : {"lick_paw", "sit_idle"})
            test::exec_or_fail(
                conn, fmt::format("INSERT INTO pet_action (pet_id, action_key, raw_url, playable_path, "
                                  "created_at_ms, updated_at_ms) VALUES ('{}', '{}', 'https://cdn.example/{}.mp4', "
                                  "'{}', 1, 1)",
                                  kSeededPet, key, key, (pet_dir() / key / "manifest.json").string()));
        sign_in = std::make_unique<testing::SavedSignIn>(*accounts);
        // Kept to compare with the delete's bearer header and to search the program's debug output
        // for it.
        token = sign_in->token();
    }

    fs::path pet_dir() const { return home.data_dir() / "pets" / kSeededPet; }

    std::unique_ptr<ChildProcess> start(int inspector) {
        return testing::start_program_on(server.origin(), inspector, debug_file,
                                         {"TOVALIN_CA_BUNDLE=" + ca.ca_cert.string()});
    }

    // raw_url|playable_path of the action's row, read from the file as another program would.
    std::string paths(const std::string& key) const {
        // Joining with || gives NULL as soon as one side is NULL, so ifnull turns each into text
        // first: a cleared row reads `NULL|NULL`, and a half-cleared one still shows which column
        // is left.
        return test::query_text(home.data_dir() / "tovalin.sqlite3",
                                fmt::format("SELECT ifnull(raw_url,'NULL') || '|' || ifnull(playable_path,'NULL') "
                                            "FROM pet_action WHERE pet_id = '{}' AND action_key = '{}'",
                                            kSeededPet, key));
    }

    std::vector<standin::RecordedRequest> board_requests(const std::string& method) const {
        std::vector<standin::RecordedRequest> out;
        for (const auto& r : server.requests())
            if (r.method == method && r.path == board_path) out.push_back(r);
        return out;
    }
};

const std::string kTab = "document.querySelector('.is-actions')";
// The `?.` gives undefined while no notice is on the page, so a comparison is false and the wait
// goes on instead of throwing.
const std::string kNotice = "document.querySelector('[data-admin-notice]')?.textContent";

// The key is pasted unescaped into script text, so it must hold no quotes.
std::string selected_is(const std::string& key) {
    return kTab + "?.querySelector('.control-panel-actions-row[aria-current=\"true\"]')?.dataset.key === '" + key + "'";
}

// Opens the action menu once the board has answered, and waits for the item to be usable.
::testing::AssertionResult menu_item_ready(testing::WebDriverSession& s, const std::string& item) {
    if (!s.until(kTab + "?.querySelector('[data-board-read=\"true\"]') !== null", 30s))
        return ::testing::AssertionFailure() << "the board was never read";
    // Clicks only a closed menu, so one left open by an earlier step stays open.
    if (s.script("return " + kTab +
                 ".querySelector('[aria-label=\"Action options\"]').getAttribute('aria-expanded');") != "true")
        s.click(s.find(".is-actions [aria-label='Action options']"));
    // Being in the menu is not enough: an item can be listed but still disabled, and a click on it
    // would then do nothing.
    if (!s.until(kTab + "?.querySelector('[data-item=\"" + item + "\"]:not([disabled])') !== null", 30s))
        return ::testing::AssertionFailure()
               << item << " never became usable: " << s.script("return " + kTab + ".innerText;").dump();
    return ::testing::AssertionSuccess();
}

// Does not wait for anything, so call menu_item_ready for the item first.
void choose(testing::WebDriverSession& s, const std::string& item) {
    s.click(s.find(".is-actions [data-item='" + item + "']"));
}

// Chooses the item and answers the save dialog the program opens by typing `name` (it opens in
// the download folder).
std::string save_through_dialog(testing::WebDriverSession& s, pid_t app, const std::string& item,
                                const std::string& name) {
    // The windows are listed before the click, so that the dialog counts as new. Ctrl+A makes the
    // typed name replace the suggested one. The name stands inside single quotes in a shell
    // command and must hold none itself. The tests take an empty return as success.
    auto seen = testing::x_windows_of(app);
    choose(s, item);
    return testing::answer_new_x_windows(app, seen, {"key ctrl+a type '" + name + "' && xdotool key Return"});
}

void select_action(testing::WebDriverSession& s, const std::string& key) {
    s.click(s.find(".is-actions .control-panel-actions-row[data-key='" + key + "']"));
    // A failed ASSERT here leaves only this helper; the test that called it records the failure
    // and runs on.
    ASSERT_TRUE(s.until(selected_is(key), 10s));
}

TEST(ActionsAdminRealApp, ExportsSaveWhereTheDialogSaysDeleteRemovesTheClipARefusedDeleteLeavesIt) {
    if (!fs::exists(testing::kWebKitDriver)) GTEST_SKIP() << "webkit2gtk-driver is not installed";
    AdminRig rig;
    // ADD_FAILURE in the rig's constructor records a failure but cannot end the test, so it is
    // ended here before the program starts.
    if (::testing::Test::HasFailure()) return;
    const fs::path downloads = rig.home.root() / "Downloads";
    fs::create_directories(downloads);
    int inspector = testing::free_tcp_port();
    auto app = rig.start(inspector);
    AttachedDriver driver(testing::kWebKitDriver, inspector);
    ASSERT_TRUE(driver.open_session());
    auto& s = driver.session();
    // The route alone would not do: the invoke below goes through the page's IPC object, which has
    // to exist first.
    ASSERT_TRUE(s.until("document.body.dataset.route === 'control-panel' && !!window.__TOVALIN_IPC__", 60s))
        << testing::read_text(rig.debug_file);
    auto opened = s.invoke("open_control_panel_window", Json{{"tab", "actions"}, {"clipKey", "lick_paw"}});
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    ASSERT_TRUE(s.until(selected_is("lick_paw"), 30s)) << s.script("return " + kTab + "?.innerText;").dump();

    // Export Raw of lick_paw: the board's raw video, byte for byte
    ASSERT_TRUE(menu_item_ready(s, "exportRaw"));
    EXPECT_EQ(save_through_dialog(s, app->pid(), "exportRaw", "lick_paw-raw.mp4"), "");
    EXPECT_TRUE(s.until(kNotice + " === 'Saved: lick_paw-raw.mp4'", 60s)) << s.script("return " + kNotice + ";").dump();
    // A missing file becomes "(none)", which shows up as a plain mismatch.
    EXPECT_EQ(read_file(downloads / "lick_paw-raw.mp4").value_or("(none)"), rig.raw_video);

    // Export ZIP of sit_idle: its frames and manifest
    select_action(s, "sit_idle");
    ASSERT_TRUE(menu_item_ready(s, "exportZip"));
    EXPECT_EQ(save_through_dialog(s, app->pid(), "exportZip", "sit_idle-frames.zip"), "");
    EXPECT_TRUE(s.until(kNotice + " === 'Saved: sit_idle-frames.zip'", 60s))
        << s.script("return " + kNotice + ";").dump();
    // One name per line, compared as a whole, so an extra, missing or reordered entry fails.
    EXPECT_EQ(testing::output_of("zipinfo -1 '" + (downloads / "sit_idle-frames.zip").string() + "'"),
              "sit_idle/0000.webp\nsit_idle/0001.webp\nsit_idle/manifest.json\n");

    // Delete Action on lick_paw: one POST with the bearer, then the clip and its paths are gone
    select_action(s, "lick_paw");
    ASSERT_TRUE(menu_item_ready(s, "delete"));
    // Shows that the row still names the clip just before the delete, so that the later
    // `NULL|NULL` is a real change.
    EXPECT_NE(rig.paths("lick_paw").find("lick_paw"), std::string::npos);
    choose(s, "delete");
    // The notice is awaited first, because the request, the folder and the row are then read once,
    // without polling.
    ASSERT_TRUE(s.until(kNotice + " === 'Action deleted'", 30s)) << s.script("return " + kNotice + ";").dump();
    auto posts = rig.board_requests("POST");
    ASSERT_EQ(posts.size(), 1u);
    // Compared as text, so the order of the keys counts and no further field may be sent.
    EXPECT_EQ(posts[0].body, R"({"clipKey":"lick_paw","op":"delete"})");
    EXPECT_EQ(posts[0].header("authorization"), "Bearer " + rig.token);
    EXPECT_FALSE(fs::exists(rig.pet_dir() / "lick_paw"));
    EXPECT_EQ(rig.paths("lick_paw"), "NULL|NULL");
    EXPECT_TRUE(s.until(kTab + "?.querySelector('.control-panel-actions-row[data-key=\"lick_paw\"] "
                               ".control-panel-actions-row-status')?.textContent === 'Not learned yet'",
                        30s))
        << s.script("return " + kTab + "?.innerText;").dump();
    // the page reads the board again, which no longer lists lick_paw
    const std::size_t post_at = [&] {
        // Searches from the newest request back: with five recorded, `i` starts at 4, and with
        // none the loop never runs. The size returned when nothing matches lies past the end, so
        // the search below would then find no GET either.
        auto all = rig.server.requests();
        for (std::size_t i = all.size(); i-- > 0;)
            if (all[i].method == "POST" && all[i].path == rig.board_path) return i;
        return all.size();
    }();
    // The board was also read before the delete, so only a GET after the POST counts. The list is
    // fetched anew on each try, as the read may still be on its way.
    ASSERT_TRUE(testing::eventually(
        [&] {
            auto all = rig.server.requests();
            for (std::size_t i = post_at + 1; i < all.size(); ++i)
                if (all[i].method == "GET" && all[i].path == rig.board_path) return true;
            return false;
        },
        30s));
    auto board = s.invoke("pet_action_board", Json{{"petId", kSeededPet}});
    ASSERT_TRUE(board.contains("ok")) << board.dump();
    EXPECT_EQ(board["ok"].size(), 1u) << board.dump();
    EXPECT_EQ(board["ok"][0]["clipKey"], "sit_idle");

    // a 500 for the next delete: the failure shows, sit_idle and its row stay
    rig.server.queue("POST", rig.board_path, standin::Reply::json(500, R"({"message":"boom"})"));
    select_action(s, "sit_idle");
    // Read from the row rather than written out, since the manifest path contains the temporary
    // home.
    const std::string sit_paths = rig.paths("sit_idle");
    ASSERT_TRUE(menu_item_ready(s, "delete"));
    choose(s, "delete");
    // The text differs from the earlier "Action deleted", so a notice left over from the first
    // delete cannot satisfy this wait.
    EXPECT_TRUE(s.until(kNotice + " === 'Failed: http (HTTP 500)'", 30s)) << s.script("return " + kNotice + ";").dump();
    // One accepted and one refused delete make two, so the refused one had not been sent again by
    // then.
    EXPECT_EQ(rig.board_requests("POST").size(), 2u);
    EXPECT_TRUE(fs::exists(rig.pet_dir() / "sit_idle" / "manifest.json"));
    EXPECT_EQ(rig.paths("sit_idle"), sit_paths);
    // The bearer token must not have reached the program's debug output at any point of the run.
    EXPECT_EQ(testing::read_text(rig.debug_file).find(rig.token), std::string::npos);

    // The session ends while the program it is attached to still runs; only then is the program
    // told to stop, and it has 20 seconds to exit.
    driver.end_session();
    app->terminate();
    EXPECT_TRUE(app->wait(20s));
}

}  // namespace
}  // namespace tovalin
