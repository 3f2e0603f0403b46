// The control panel of the real program, driven through WebKitWebDriver in a temporary HOME:
// Settings writes the language and a custom search address to the database, leaves the tasks
// and reminders alone, and shows them again after a restart; a request from the pet window
// switches the panel's tab.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/json.hpp"
#include "support/db_test_env.hpp"
#include "support/pet_on_disk.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"
#include "support/webdriver.hpp"

using namespace tovalin;
using namespace tovalin::testing;
using namespace std::chrono_literals;

namespace {

using test::query_text;

// Reads the expected wording from the source tree's locale files, so a reworded label does not
// break the tests. A missing key throws.
std::string message(const std::string& locale, const std::string& key) {
    std::ifstream in(std::filesystem::path(TOVALIN_SOURCE_DIR) / "locales" / (locale + ".json"));
    return Json::parse(in).at(key).get<std::string>();
}

// Calls a command through the page's bridge and waits for its reply.
Json invoke(WebDriverSession& s, const std::string& cmd, const Json& args) {
    // Gives "ok" or the error's text. The value a command resolves with is dropped, so this suits
    // commands where only success matters.
    return s.script_async(
        "const done = arguments[arguments.length - 1];"
        "window.__TOVALIN_IPC__.invoke(arguments[0], arguments[1]).then(() => done('ok'), (e) => done(String(e)));",
        Json::array({cmd, args}));
}

// A JavaScript expression without "return", so that it can be joined to further conditions with
// &&.
const char* kPanelShown = "document.body.dataset.route === 'control-panel'";

}  // namespace

TEST(ControlPanelSettings, LanguageAndCustomSearchAreStoredAndShownAfterARestart) {
    if (!std::filesystem::exists(kWebKitDriver)) GTEST_SKIP() << "webkit2gtk-driver is not installed";
    TempHome home;
    int port = free_tcp_port();
    ChildProcess driver({kWebKitDriver, "--port=" + std::to_string(port)});
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    // A reply without "curl_error" means the driver is listening on its port; a session asked for
    // earlier could find nobody there.
    ASSERT_TRUE(eventually([&] { return !webdriver_http("GET", base + "/status").contains("curl_error"); }, 10s));
    auto db = home.data_dir() / "tovalin.sqlite3";
    const std::string address = "https://find.example/?q=%@";

    {
        WebDriverSession s(base, tovalin_exe());
        ASSERT_TRUE(s.ok()) << s.created().dump();
        ASSERT_TRUE(s.until(kPanelShown, 30s));
        // The task and the reminder are stored before any setting changes, so the queries further
        // down show whether the later writes disturbed them.
        Json task = {{"id", "task-1"},   {"title", "Feed the cat"}, {"note", ""},   {"dueAtMs", 0},
                     {"createdAtMs", 1}, {"enabled", false},        {"done", false}};
        Json rule = {{"id", "move"}, {"enabled", true}, {"minutes", 40}, {"message", "Stretch!"}};
        ASSERT_EQ(invoke(s, "replace_tasks", {{"tasks", Json::array({task})}}), "ok");
        ASSERT_EQ(invoke(s, "replace_reminder_rules", {{"rules", Json::array({rule})}}), "ok");

        s.script("location.hash = '#/general';");
        // The route change is drawn asynchronously, so the option is waited for before it is
        // clicked.
        ASSERT_TRUE(s.until("document.querySelector('select.control-panel-select option[value=de]')", 10s));
        // A reload discards this global. Its absence below therefore proves that the German page
        // is a new document and not the old one with its language attribute changed.
        s.script("window.beforeLanguageChange = true;");
        s.click(s.find("select.control-panel-select option[value=de]"));
        // the page reloads in German once the write has settled
        ASSERT_TRUE(s.until("!window.beforeLanguageChange && document.documentElement.lang === 'de' && " +
                                std::string(kPanelShown) + " && document.querySelector('option[value=custom]')",
                            20s));
        s.click(s.find("option[value=custom]"));
        // The address field appears only after the custom engine is chosen.
        ASSERT_TRUE(s.until("document.querySelector('input[type=url]')", 10s));
        auto field = s.find("input[type=url]");
        s.click(field);
        // Two spaces are typed on each side, while the query below expects the bare address: the
        // stored value must be trimmed, with its "%@" kept as typed.
        s.send_keys(field, "  " + address + "  \xEE\x80\x87");  // U+E007: Enter

        // Polled, because the write happens some time after the key press.
        EXPECT_TRUE(
            eventually([&] { return query_text(db, "SELECT custom_search_url FROM preferences") == address; }, 10s))
            << query_text(db, "SELECT custom_search_url FROM preferences");
        EXPECT_EQ(query_text(db, "SELECT locale FROM preferences"), "de");
        EXPECT_EQ(query_text(db, "SELECT search_engine FROM preferences"), "custom");
        // group_concat joins all rows with commas, so equality also proves that there is exactly
        // one task; a second would add ",id:title".
        EXPECT_EQ(query_text(db, "SELECT group_concat(id || ':' || title) FROM tasks"), "task-1:Feed the cat");
        EXPECT_EQ(query_text(db, "SELECT group_concat(id || ':' || minutes || ':' || message) FROM reminder_rules"),
                  "move:40:Stretch!");
        s.close();
    }
    // Ends the first program before the second session starts, so what that session shows has to
    // come from the database.
    end_driver_children(driver.pid(), 10s);

    // A restart: Settings shows the stored choices in German.
    WebDriverSession s(base, tovalin_exe());
    ASSERT_TRUE(s.ok()) << s.created().dump();
    ASSERT_TRUE(s.until(kPanelShown, 30s));
    s.script("location.hash = '#/general';");
    ASSERT_TRUE(s.until("document.querySelector('input[type=url]')", 10s));
    // The label is compared with the German locale file, which shows that the stored language was
    // applied and not merely selected in the list.
    EXPECT_EQ(s.script("return document.querySelector('.control-panel-tabs [aria-selected=true]').textContent;"),
              message("de", "settings_tab_general"));
    // The selects are taken by position: the first holds the language, the second the search
    // engine.
    EXPECT_EQ(s.script("return document.querySelectorAll('select.control-panel-select')[0].value;"), "de");
    EXPECT_EQ(s.script("return document.querySelectorAll('select.control-panel-select')[1].value;"), "custom");
    EXPECT_EQ(s.script("return document.querySelector('input[type=url]').value;"), address);

    // open_control_panel_window from the pet window switches the panel to Tasks.
    Json handles = s.get("/window/handles")["value"];
    // Remembered before the loop moves the session to other windows, so that it can return to the
    // panel.
    std::string panel = s.get("/window")["value"].get<std::string>();
    bool from_pet = false;
    for (const auto& handle : handles) {
        if (handle == panel) continue;
        s.post("/window", {{"handle", handle}});
        // Windows are told apart by their route, as a handle does not say which window it belongs
        // to.
        if (s.script("return location.hash;") != "#/pet") continue;
        EXPECT_EQ(invoke(s, "open_control_panel_window", {{"tab", "tasks"}, {"clipKey", nullptr}}), "ok");
        from_pet = true;
        break;
    }
    // Scripts run in the current window, so the checks on the panel below need this switch back.
    s.post("/window", {{"handle", panel}});
    // Without a handle for the pet window the command goes through the panel's own bridge.
    if (!from_pet) {
        EXPECT_EQ(invoke(s, "open_control_panel_window", {{"tab", "tasks"}, {"clipKey", nullptr}}), "ok");
    }
    // Both the route and the selected tab's label have to change. Passing the label through
    // Json(...).dump() turns it into a quoted JavaScript string with its special characters
    // escaped.
    EXPECT_TRUE(
        s.until("location.hash === '#/tasks' && document.querySelector('.control-panel-tabs [aria-selected=true]')"
                ".textContent === " +
                    Json(message("de", "settings_tab_tasks")).dump(),
                10s));
    s.close();
    end_driver_children(driver.pid(), 10s);
    driver.terminate();
    driver.wait(10s);
}

// "Open at startup" when the system refuses the registration (the autostart folder is a file):
// the error shows, and the switch and the stored preference stay off.
TEST(ControlPanelSettings, AStartupRegistrationTheSystemRefusedLeavesTheSwitchOff) {
    if (!std::filesystem::exists(kWebKitDriver)) GTEST_SKIP() << "webkit2gtk-driver is not installed";
    TempHome home;
    seed_pet_on_disk(home);
    std::filesystem::create_directories(home.config_dir());
    // The file is in place before the program starts, so no directory can be made under that name.
    std::ofstream(home.config_dir() / "autostart") << "in the way";
    int port = free_tcp_port();
    ChildProcess driver({kWebKitDriver, "--port=" + std::to_string(port)});
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(eventually([&] { return !webdriver_http("GET", base + "/status").contains("curl_error"); }, 10s));
    auto db = home.data_dir() / "tovalin.sqlite3";
    {
        WebDriverSession s(base, tovalin_exe());
        ASSERT_TRUE(s.ok()) << s.created().dump();
        ASSERT_TRUE(s.until(kPanelShown, 30s));
        s.script("location.hash = '#/pets';");
        // The label is quoted twice: dump() makes it a JavaScript string, and JSON.stringify in
        // the page adds the quotes the attribute selector needs, as in [aria-label="Label"].
        const std::string toggle = "document.querySelector('[role=switch][aria-label=' + JSON.stringify(" +
                                   Json(message("en", "general_launch_at_login")).dump() + ") + ']')";
        ASSERT_TRUE(s.until(toggle, 20s));
        EXPECT_EQ(s.script("return " + toggle + ".getAttribute('aria-checked');"), "false");
        s.script(toggle + ".click();");
        // The error is waited for first. The switch was already off before the click, so checking
        // only for "false" could pass before the refusal had arrived.
        ASSERT_TRUE(
            s.until("!!" + toggle + ".closest('.control-panel-field').querySelector('.control-panel-error')", 10s));
        EXPECT_TRUE(s.until(toggle + ".getAttribute('aria-checked') === 'false'", 10s));
        EXPECT_EQ(query_text(db, "SELECT launch_at_login FROM preferences"), "0");
        // The obstacle must still be a plain file: the program may not replace it to get its
        // registration through.
        EXPECT_TRUE(std::filesystem::is_regular_file(home.config_dir() / "autostart"));
        s.close();
    }
    end_driver_children(driver.pid(), 10s);
    driver.terminate();
    driver.wait(10s);
}
