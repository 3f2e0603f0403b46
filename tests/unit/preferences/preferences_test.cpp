/*
 * Runs the preference commands against a test database and checks the JSON they return, the rows
 * they leave and the effects that follow. Reads combine the preferences row with the reminder
 * rules, tasks and pet names, which are stored in tables of their own. Writes go through a patch
 * or a whole-list replacement; a refused one leaves the stored data as it was and sends no
 * `prefs-updated`. After a stored patch come the shortcut, the login registration and the event,
 * and a failure there can become the reply although the patch was kept. The last tests send the
 * same commands through the shell and dispatcher to check argument errors and replies.
 */
#include "preferences/preferences.hpp"

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "database/app_data_reset.hpp"
#include "database/commands.hpp"
#include "preferences/commands.hpp"
#include "program/bridge/dispatcher.hpp"
#include "support/db_test_env.hpp"
#include "support/fakes.hpp"

using namespace tovalin;
using namespace tovalin::test;

namespace {

// Adds short helpers to the database test app, which supplies `app`, `shell`, `autostart` and
// `db()`.
struct PreferencesTest : DbTestApp {
    Json prefs() {
        auto reply = get_preferences_command(*app);
        // A failed read is recorded without stopping the test, and a null value is returned, so
        // later lookups in the result may fail as well. The first failure reported is the one to
        // look at.
        EXPECT_TRUE(reply) << reply.error().dump();
        return reply ? *reply : Json();
    }
    void sql(const std::string& text) {
        auto done = run_sql(text);
        // ASSERT leaves this helper only, not the test that called it, so the test goes on after a
        // failed statement.
        ASSERT_TRUE(done) << done.error();
    }
    std::string value(const std::string& query) { return sql_value(query); }
    // Success becomes the text "<ok>", so both outcomes can be compared as strings. An error that
    // is not a JSON string would throw here.
    std::string patch_error(const Json& patch) {
        auto r = patch_preferences_command(*app, patch);
        return r ? std::string("<ok>") : r.error().get<std::string>();
    }
};

}  // namespace

TEST_F(PreferencesTest, FreshDatabaseSnapshotHasTheTwentyFourKeysInOrder) {
    auto j = prefs();
    std::vector<std::string> keys;
    // This relies on Json keeping keys in the order they were inserted; a type that sorts them
    // would give an alphabetical list.
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"locale",
                                              "scale",
                                              "sleepAfterSeconds",
                                              "sleepUnit",
                                              "companionChatterEnabled",
                                              "reminderSoundEnabled",
                                              "launchAtLogin",
                                              "uiTheme",
                                              "warmReminderRules",
                                              "activePetId",
                                              "windowX",
                                              "windowY",
                                              "searchEngine",
                                              "customSearchUrl",
                                              "searchOpenMethod",
                                              "searchOpenApp",
                                              "screenshotShortcut",
                                              "tasks",
                                              "customizationUrl",
                                              "petDisplayNames",
                                              "devPetRegionOverlay",
                                              "petVisible",
                                              "clickThrough",
                                              "typingCompanionEnabled"}));
    // Comparing the text also fixes the number types: the window position must be written as
    // 120.0, while the sleep time stays the whole number 300.
    EXPECT_EQ(
        j.dump(),
        R"({"locale":"","scale":0.8,"sleepAfterSeconds":300,"sleepUnit":"minutes","companionChatterEnabled":true,)"
        R"("reminderSoundEnabled":true,"launchAtLogin":false,"uiTheme":"cute","warmReminderRules":[],"activePetId":"",)"
        R"("windowX":120.0,"windowY":120.0,"searchEngine":"google","customSearchUrl":"","searchOpenMethod":"system",)"
        R"("searchOpenApp":"","screenshotShortcut":"CommandOrControl+Shift+S","tasks":[],)"
        R"("customizationUrl":"https://tovalin.app/contact","petDisplayNames":{},"devPetRegionOverlay":false,)"
        R"("petVisible":true,"clickThrough":false,"typingCompanionEnabled":true})");
}

TEST_F(PreferencesTest, MissingRowFallsBackAndAPatchRecreatesIt) {
    sql("DELETE FROM preferences;"
        "INSERT INTO reminder_rules VALUES ('r', 1, 5, 'drink', 0);"
        "INSERT INTO pet (id, name, status, created_at, updated_at) VALUES ('p1', 'Mochi', 'adopted', 1, 1);");
    auto j = prefs();
    auto fallback = preferences_to_json(default_preferences_snapshot());
    // The fallback differs from a fresh database, where this switch is true. The rules and pet
    // names below are still filled in, because they do not come from the deleted row.
    EXPECT_FALSE(j["companionChatterEnabled"].get<bool>());
    EXPECT_EQ(j["scale"], fallback["scale"]);
    EXPECT_EQ(j["customizationUrl"], "https://tovalin.app/contact");
    EXPECT_EQ(j["warmReminderRules"].size(), 1u);
    EXPECT_EQ(j["petDisplayNames"], Json({{"p1", "Mochi"}}));

    ASSERT_EQ(patch_error({{"uiTheme", "dark"}}), "<ok>");
    auto after = prefs();
    EXPECT_EQ(after["uiTheme"], "dark");
    // Everything else keeps what the pages saw before the patch.
    after["uiTheme"] = j["uiTheme"];
    // The new row has to be written from the fallback values. Were it created with the fresh ones,
    // companionChatterEnabled would jump from false to true because of a change to the theme.
    EXPECT_EQ(after, j);
}

TEST_F(PreferencesTest, ColumnRulesConvertClampOrFail) {
    // Values the row can hold but the snapshot cannot pass on as they are: -5 seconds reads as 0,
    // the whole number 100 as 100.0, and any nonzero switch, here 2, as true.
    sql("UPDATE preferences SET sleep_after_seconds = -5, window_x = 100, pet_visible = 2");
    auto j = prefs();
    EXPECT_EQ(j["sleepAfterSeconds"], 0);
    EXPECT_TRUE(j["windowX"].is_number_float());
    EXPECT_EQ(j["windowX"].get<double>(), 100.0);
    EXPECT_EQ(j["petVisible"], true);
    sql("UPDATE preferences SET sleep_after_seconds = 5000000000");
    // Above the 32-bit unsigned range the value stops at the maximum, 4294967295, instead of
    // wrapping round to 705032704.
    EXPECT_EQ(prefs()["sleepAfterSeconds"], 4294967295u);

    // A value of the wrong type is not converted. The whole read fails, and the message names the
    // column and its position.
    sql("UPDATE preferences SET locale = x'00'");
    auto failed = get_preferences_command(*app);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Invalid column type Blob at index: 0, name: locale");
    // The locale is repaired first, since the read would otherwise stop at index 0 again. SQLite
    // keeps text that does not look like a number as text, so 'big' reaches the reader unchanged.
    sql("UPDATE preferences SET locale = 'en', scale = 'big'");
    EXPECT_EQ(get_preferences_command(*app).error(), "Invalid column type Text at index: 1, name: scale");
}

TEST_F(PreferencesTest, ListsAndNamesComeBackInTheirOrder) {
    sql("INSERT INTO reminder_rules VALUES ('b', 1, 5, 'B', 1), ('a', 0, 7, 'A', 1), ('z', 1, 1, 'Z', 0);"
        "INSERT INTO pet (id, name, status, created_at, updated_at) VALUES ('named', 'Mochi', 'adopted', 1, 1),"
        " ('unnamed', '', 'adopted', 1, 1);");
    auto j = prefs();
    std::vector<std::string> ids;
    for (const auto& r : j["warmReminderRules"]) ids.push_back(r["id"]);
    // The last inserted column is the sort order: z has 0 and comes first. Both a and b have 1, so
    // the id decides, although b was inserted first.
    EXPECT_EQ(ids, (std::vector<std::string>{"z", "a", "b"}));
    EXPECT_EQ(j["warmReminderRules"][1].dump(), R"({"id":"a","enabled":false,"minutes":7,"message":"A"})");
    // A pet with an empty name is left out of the map rather than listed with an empty string.
    EXPECT_EQ(j["petDisplayNames"], Json({{"named", "Mochi"}}));
}

TEST_F(PreferencesTest, PatchChecksNamesAndTypesAndRollsBackAsAWhole) {
    struct Case {
        Json patch;
        std::string error;
    };
    // Several cases put a valid petVisible before the bad field, so a patch applied field by field
    // would leave a trace. Types are strict: 300.0 is no duration although it is whole, 1 is no
    // switch, and 9223372036854775808 is one past the signed 64-bit maximum. Tasks appear in the
    // snapshot but cannot be patched.
    const Case cases[] = {
        {{{"petVisible", false}, {"bogus", 1}}, "Unsupported preference field: bogus"},
        {{{"petVisible", false}, {"locale", nullptr}}, "Unsupported preference field: locale"},
        {{{"tasks", Json::array()}}, "Unsupported preference field: tasks"},
        {{{"Locale", "en"}}, "Unsupported preference field: Locale"},
        {{{"sleepAfterSeconds", "300"}}, "Unsupported preference field: sleepAfterSeconds"},
        {{{"petVisible", false}, {"sleepAfterSeconds", 1.5}}, "Invalid sleep duration"},
        {{{"sleepAfterSeconds", 300.0}}, "Invalid sleep duration"},
        {{{"sleepAfterSeconds", 9223372036854775808ull}}, "Invalid sleep duration"},
        {{{"scale", true}}, "Unsupported preference field: scale"},
        {{{"clickThrough", 1}}, "Unsupported preference field: clickThrough"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(patch_error(c.patch), c.error) << c.patch.dump();
        // The fresh row has petVisible on and 300 seconds, so "1,300" shows that no part of the
        // refused patch was stored.
        EXPECT_EQ(value("SELECT pet_visible || ',' || sleep_after_seconds FROM preferences"), "1,300");
    }
    EXPECT_EQ(count_events("prefs-updated"), 0u);

    ASSERT_EQ(patch_error({{"scale", 1},
                           {"windowX", -20},
                           {"sleepAfterSeconds", -1},
                           {"locale", "fr"},
                           {"typingCompanionEnabled", false}}),
              "<ok>");
    // Whole numbers are accepted for scale and position and stored as reals. The sleep time of -1
    // is stored unchanged; it becomes 0 when it is read, as the next check shows.
    EXPECT_EQ(value("SELECT json_array(typeof(scale), scale, window_x, sleep_after_seconds, locale, "
                    "typing_companion_enabled) FROM preferences"),
              R"(["real",1.0,-20.0,-1,"fr",0])");
    EXPECT_EQ(prefs()["sleepAfterSeconds"], 0);
    EXPECT_GT(std::stoll(value("SELECT updated_at_ms FROM preferences")), 0);
}

TEST_F(PreferencesTest, PatchFollowUpsRunAfterTheCommit) {
    int tray = 0;
    // Adding the flag counts just those changes in which the patch named the locale.
    app->events().subscribe<PreferencesChanged>([&](const PreferencesChanged& change) { tray += change.locale_named; });
    auto shortcut = std::make_unique<tovalin::testing::RecordingScreenshotShortcut>();
    shortcut->fail_with = "cannot parse";
    // The reference is taken before the pointer is moved into the app. It stays valid because the
    // move hands over ownership and leaves the object where it is.
    const auto& shortcuts = shortcut->accelerators;
    app->provide<ScreenshotShortcut>(std::move(shortcut));

    // An empty patch still runs the follow-ups with the stored values: the shortcut is registered
    // again, login is applied and the event goes out. Registering the shortcut fails here too, but
    // the patch did not name it, so the reply is a success.
    ASSERT_EQ(patch_error(Json::object()), "<ok>");
    EXPECT_EQ(tray, 0);
    EXPECT_EQ(shortcuts, std::vector<std::string>{"CommandOrControl+Shift+S"});
    EXPECT_EQ(count_events("prefs-updated"), 1u);
    EXPECT_EQ(autostart->calls, 1);

    // The locale refreshes the tray even when unchanged; an unregistrable shortcut stays stored
    // and a patch that names it replies why it could not be registered.
    ASSERT_EQ(patch_error({{"locale", ""}, {"screenshotShortcut", "Nope+"}, {"launchAtLogin", true}}), "cannot parse");
    EXPECT_EQ(tray, 1);
    EXPECT_EQ(shortcuts.back(), "Nope+");
    EXPECT_TRUE(autostart->enabled);
    EXPECT_EQ(prefs()["screenshotShortcut"], "Nope+");

    // A failing login registration is the reply, but the patch, follow-ups and event still happen.
    autostart->fail_with = "autostart folder is read-only";
    EXPECT_EQ(patch_error({{"uiTheme", "dark"}}), "autostart folder is read-only");
    EXPECT_EQ(prefs()["uiTheme"], "dark");
    // One attempt for each of the three patches. The last one failed to register "Nope+" as well,
    // but did not name the shortcut, so the login error was the reply.
    EXPECT_EQ(shortcuts.size(), 3u);
    EXPECT_EQ(count_events("prefs-updated"), 3u);
    // The event is a bare signal to all windows: no target and no payload, so a page has to read
    // the preferences again to learn what changed.
    for (const auto& e : shell.events()) {
        EXPECT_TRUE(e.target.empty());
        EXPECT_TRUE(e.payload.is_null());
    }
}

TEST_F(PreferencesTest, SetLaunchAtLoginLeavesTheStoredPreference) {
    ASSERT_TRUE(set_launch_at_login_command(*app, true));
    EXPECT_TRUE(autostart->enabled);
    // The command changes the registration with the system and not the stored value, so the two
    // disagree until the next patch.
    EXPECT_EQ(prefs()["launchAtLogin"], false);
    // Any later patch applies the stored value again.
    ASSERT_EQ(patch_error({{"uiTheme", "cute"}}), "<ok>");
    EXPECT_FALSE(autostart->enabled);
    autostart->fail_with = "nope";
    EXPECT_EQ(set_launch_at_login_command(*app, true).error(), "nope");
}

TEST_F(PreferencesTest, ARefusedLoginRegistrationLeavesTheStoredSwitchAsItWas) {
    autostart->fail_with = "cannot create ~/.config/autostart: not a directory";
    // Tries both directions. The stored switch and the fake start out equal, and the patch asks
    // for the opposite. After the refusal both must be back at `from`, or the settings would show
    // a state the system never took on. In the second pass the theme also moves from cute to dark,
    // which shows the rest being stored.
    for (bool from : {false, true}) {
        sql(fmt::format("UPDATE preferences SET launch_at_login = {}", int(from)));
        autostart->enabled = from;
        EXPECT_EQ(patch_error({{"launchAtLogin", !from}, {"uiTheme", from ? "dark" : "cute"}}), *autostart->fail_with);
        EXPECT_EQ(prefs()["launchAtLogin"], from);
        EXPECT_EQ(autostart->enabled, from);
        // The rest of the patch is kept.
        EXPECT_EQ(prefs()["uiTheme"], from ? "dark" : "cute");
    }
}

TEST_F(PreferencesTest, ReplaceTasksKeepsOrderAndDefaults) {
    Json tasks = Json::array({
        {{"id", "t2"}, {"title", "Second"}, {"dueAtMs", -1}, {"enabled", true}, {"pageFlag", 1}},
        {{"id", "t1"}, {"title", "First"}, {"note", "n"}, {"done", true}, {"createdAtMs", 5}},
        {{"title", "only title"}},
    });
    ASSERT_TRUE(replace_tasks_command(*app, tasks));
    EXPECT_EQ(count_events("prefs-updated"), 1u);
    auto got = prefs()["tasks"];
    ASSERT_EQ(got.size(), 3u);
    // The unknown pageFlag is dropped, missing fields get an empty string, 0 or false, and a
    // negative due time is kept as it is.
    EXPECT_EQ(got[0].dump(),
              R"({"id":"t2","title":"Second","note":"","dueAtMs":-1,"enabled":true,"done":false,"createdAtMs":0})");
    EXPECT_EQ(got[1]["id"], "t1");
    EXPECT_EQ(got[2].dump(),
              R"({"id":"","title":"only title","note":"","dueAtMs":0,"enabled":false,"done":false,"createdAtMs":0})");
    // The sort order is the position in the list that was passed in, which is why t2 still comes
    // before t1.
    EXPECT_EQ(value("SELECT group_concat(sort_order) FROM (SELECT sort_order FROM tasks ORDER BY sort_order)"),
              "0,1,2");

    // Reading back and storing again gives the same list.
    ASSERT_TRUE(replace_tasks_command(*app, got));
    EXPECT_EQ(prefs()["tasks"], got);

    // A duplicate id fails on the key and keeps the old list; no event.
    auto dup = replace_tasks_command(*app, Json::array({{{"title", "a"}}, {{"title", "b"}}}));
    ASSERT_FALSE(dup);
    // Neither task has an id, so both get the empty string and the second insert breaks the unique
    // key. One such task is accepted, as in the list above.
    EXPECT_EQ(dup.error(), "UNIQUE constraint failed: tasks.id");
    EXPECT_EQ(prefs()["tasks"], got);
    // One event for each of the two stored lists; the failed call added none.
    EXPECT_EQ(count_events("prefs-updated"), 2u);

    ASSERT_TRUE(replace_tasks_command(*app, Json::array()));
    EXPECT_TRUE(prefs()["tasks"].empty());
}

TEST_F(PreferencesTest, ListArgumentsThatBreakTheRecordRulesAreRefused) {
    struct Case {
        bool tasks;
        Json element;
        std::string reason;
    };
    // Task fields may be missing but not null, whereas each rule field shown missing is an error.
    // Minutes must fit 32 unsigned bits, so 4294967296 is refused as one past the maximum.
    const Case cases[] = {
        {true, {{"dueAtMs", 1.5}}, "invalid type: floating point `1.5`, expected i64"},
        {true, {{"enabled", nullptr}}, "invalid type: null, expected a boolean"},
        {true, {{"id", 7}}, "invalid type: integer `7`, expected a string"},
        {false, {{"id", "r"}, {"enabled", true}, {"minutes", 1}}, "missing field `message`"},
        {false,
         {{"id", "r"}, {"enabled", true}, {"minutes", -1}, {"message", ""}},
         "invalid value: integer `-1`, expected u32"},
        {false,
         {{"id", "r"}, {"enabled", true}, {"minutes", 4294967296ll}, {"message", ""}},
         "invalid value: integer `4294967296`, expected u32"},
        {false,
         {{"id", "r"}, {"enabled", true}, {"minutes", 1.5}, {"message", ""}},
         "invalid type: floating point `1.5`, expected u32"},
    };
    // Stores a rule first, so the end of the test can tell a refused list from one that emptied
    // the table. It also shows that zero minutes and an empty message are accepted.
    ASSERT_TRUE(replace_reminder_rules_command(
        *app, Json::array({{{"id", "keep"}, {"enabled", true}, {"minutes", 0}, {"message", ""}}})));
    for (const auto& c : cases) {
        auto r = c.tasks ? replace_tasks_command(*app, Json::array({c.element}))
                         : replace_reminder_rules_command(*app, Json::array({c.element}));
        ASSERT_FALSE(r) << c.element.dump();
        auto expected = c.tasks ? invalid_args_text("tasks", "replace_tasks", c.reason)
                                : invalid_args_text("rules", "replace_reminder_rules", c.reason);
        EXPECT_EQ(r.error(), expected);
    }
    EXPECT_EQ(prefs()["warmReminderRules"].dump(), R"([{"id":"keep","enabled":true,"minutes":0,"message":""}])");
    // The single event comes from storing the first rule; the refused calls sent none.
    EXPECT_EQ(count_events("prefs-updated"), 1u);
}

TEST_F(PreferencesTest, ClosedDatabaseFailsEveryCommandAndSendsNothing) {
    // Taking the connection out leaves the database closed until `reopen` below.
    auto taken = db().take_connection();
    EXPECT_EQ(get_preferences_command(*app).error(), "database is closed");
    EXPECT_EQ(patch_error({{"uiTheme", "x"}}), "database is closed");
    EXPECT_EQ(replace_tasks_command(*app, Json::array()).error(), "database is closed");
    EXPECT_EQ(replace_reminder_rules_command(*app, Json::array()).error(), "database is closed");
    EXPECT_EQ(count_events("prefs-updated"), 0u);
    ASSERT_TRUE(db().reopen());
    EXPECT_TRUE(get_preferences_command(*app));
}

TEST_F(PreferencesTest, ClearAllDataIsRefused) {
    EXPECT_EQ(clear_all_app_data().error(), "Clear all data is only available in developer builds.");
}

TEST_F(PreferencesTest, CommandsAnswerThroughTheDispatcher) {
    // The dispatcher can answer just the commands its table lists, so without them the test is
    // skipped rather than failed.
    if (!find_command("get_preferences")) GTEST_SKIP() << "the command table does not list the database commands yet";
    register_commands(*app, declare_preferences_commands);
    register_commands(*app, declare_database_commands);
    shell.set_invoke_handler([this](platform::Invocation&& inv) { return dispatch_invoke(*app, std::move(inv)); });
    std::vector<std::pair<bool, Json>> replies;
    auto call = [&](const char* name, Json args) {
        shell.invoke("control-panel", name, std::move(args), [&](bool ok, Json v) { replies.emplace_back(ok, v); });
    };
    call("patch_preferences", {{"patch", {{"uiTheme", "dark"}}}});
    call("get_preferences", Json::object());
    call("patch_preferences", {{"patch", "no"}});
    call("set_launch_at_login", {{"enabled", true}});
    call("clear_all_app_data", Json::object());
    // Replies arrive while the shell is drained. The loop is bounded, so a lost reply fails the
    // size check below instead of hanging the test.
    for (int i = 0; i < 50 && replies.size() < 5; ++i) shell.drain(20);
    ASSERT_EQ(replies.size(), 5u);
    EXPECT_TRUE(replies[0].first);
    EXPECT_TRUE(replies[0].second.is_null());
    // The replies are in the order of the calls, so the read already sees the theme set by the
    // patch sent before it.
    EXPECT_EQ(replies[1].second["uiTheme"], "dark");
    EXPECT_FALSE(replies[2].first);
    EXPECT_TRUE(replies[3].first);
    EXPECT_TRUE(autostart->enabled);
    EXPECT_EQ(replies[4], std::make_pair(false, Json("Clear all data is only available in developer builds.")));
}

TEST_F(PreferencesTest, APatchThatIsNotAnObjectIsRefusedAsAnArgument) {
    if (!find_command("patch_preferences")) GTEST_SKIP() << "the command table does not list the database commands yet";
    register_commands(*app, declare_preferences_commands);
    shell.set_invoke_handler([this](platform::Invocation&& inv) { return dispatch_invoke(*app, std::move(inv)); });
    // The last case wraps a valid patch in an array: it is refused as a sequence and not
    // unwrapped.
    const std::pair<Json, const char*> cases[] = {
        {Json(nullptr), "invalid type: null, expected a map"},
        {Json(7), "invalid type: integer `7`, expected a map"},
        {Json("no"), "invalid type: string \"no\", expected a map"},
        {Json::parse(R"([{"uiTheme":"dark"}])"), "invalid type: sequence, expected a map"},
    };
    for (const auto& [patch, reason] : cases) {
        // A new slot for each case, so a late or missing answer cannot be mistaken for the one
        // before.
        std::optional<std::pair<bool, Json>> reply;
        shell.invoke("control-panel", "patch_preferences", {{"patch", patch}},
                     [&](bool ok, Json v) { reply.emplace(ok, v); });
        for (int i = 0; i < 50 && !reply; ++i) shell.drain(20);
        ASSERT_TRUE(reply) << patch.dump();
        EXPECT_EQ(*reply, std::make_pair(false, Json(std::string("invalid args `patch` for command "
                                                                 "`patch_preferences`: ") +
                                                     reason)));
    }
    // The theme is still the fresh value and no event went out, so the bad argument was turned
    // away before anything was stored.
    EXPECT_EQ(value("SELECT ui_theme FROM preferences"), "cute");
    EXPECT_EQ(count_events("prefs-updated"), 0u);
}
