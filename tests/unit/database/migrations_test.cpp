/*
 * Drives the migration runner against real SQLite files in temporary homes, from an empty file and
 * from databases stopped at versions 1, 2, 11 and 17. The older cases open at a chosen version,
 * plant rows with plain SQL, close that connection and open again, so that the remaining
 * migrations run over real data. Results are read back with small queries, and a text dump of the
 * schema is compared with a stored fixture. Other cases damage the schema_migrations table and
 * expect a refusal that leaves no backup. The last two tests cover opening a file in a missing
 * directory and the closed and reopened connection slot.
 */
#include "database/migrations.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "database/database.hpp"
#include "support/db_test_env.hpp"

using namespace tovalin;
using namespace tovalin::test;

namespace {

// Looks at the direct entries of dir and keeps those whose file name has the backup prefix. The
// iteration order is unspecified, so callers should count the result, or take front() when a
// single backup is expected. A missing dir makes the iterator throw.
std::vector<std::filesystem::path> backups(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().starts_with("tovalin.sqlite3.backup-")) out.push_back(e.path());
    return out;
}

// Returns the whole file as one string. A file that cannot be opened gives an empty string and no
// error, so a lost fixture shows up as a failed comparison with the schema dump.
std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(Migrations, FreshDatabaseReachesVersion20WithTheGoldenSchema) {
    ScopedHome home;
    auto conn = open_at_version(home.data_dir());

    // The count and the maximum are both checked because either alone could hide a gap: 19 rows
    // could still end at version 20.
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM schema_migrations"), 20);
    EXPECT_EQ(query_int(conn, "SELECT MAX(version) FROM schema_migrations"), 20);
    auto list = migrations();
    ASSERT_EQ(list.size(), 20u);
    for (const auto& m : list) {
        auto v = std::to_string(m.version);
        EXPECT_EQ(query_text(conn, "SELECT name FROM schema_migrations WHERE version = " + v), m.name);
        auto checksum = query_text(conn, "SELECT checksum FROM schema_migrations WHERE version = " + v);
        // regex_match must cover the whole string, so this demands exactly 64 lower-case hex
        // digits. The case matters, since a checksum in upper case is refused as a mismatch in a
        // later test.
        EXPECT_TRUE(std::regex_match(checksum, std::regex("[0-9a-f]{64}"))) << checksum;
        // Recomputes the checksum from the SQL text in the program, which ties the stored value to
        // the text that was run.
        EXPECT_EQ(checksum, migration_checksum(m.sql));
    }
    EXPECT_EQ(query_text(conn, "SELECT name FROM schema_migrations WHERE version = 7"), "pet_runtime");

    // The path points into the source tree and not the build output, so a rewritten fixture lands
    // where it can be committed.
    auto golden_path = std::filesystem::path(TOVALIN_SOURCE_DIR) / "tests/fixtures/schema_v20.txt";
    // TOVALIN_UPDATE_GOLDEN=1 rewrites the fixture; review the diff before committing it.
    if (std::getenv("TOVALIN_UPDATE_GOLDEN")) std::ofstream(golden_path) << schema_dump(conn);
    // In rewrite mode the temporary stream closes at the end of its statement, so this line reads
    // back the dump just written. A real comparison needs a run without the variable.
    EXPECT_EQ(schema_dump(conn), read_text(golden_path));

    // The row the schema creates at first start.
    EXPECT_EQ(
        query_text(conn,
                   "SELECT json_array(locale, scale, sleep_after_seconds, sleep_unit, companion_chatter_enabled, "
                   "reminder_sound_enabled, launch_at_login, ui_theme, active_pet_id, window_x, window_y, "
                   "search_engine, custom_search_url, search_open_method, search_open_app, screenshot_shortcut, "
                   "customization_url, dev_pet_region_overlay, pet_visible, click_through, updated_at_ms, "
                   "typing_companion_enabled) FROM preferences WHERE singleton = 1"),
        R"(["",0.8,300,"minutes",1,1,0,"cute","",120.0,120.0,"google","","system","","CommandOrControl+Shift+S","https://tovalin.app/contact",0,1,0,0,1])");
    // A database created from nothing holds no earlier data, so no backup is expected beside it.
    EXPECT_TRUE(backups(home.data_dir()).empty());
    EXPECT_EQ(query_text(conn, "PRAGMA journal_mode"), "wal");
}

TEST(Migrations, KnownChecksumsStayFrozen) {
    // A released text must never change: these values are stored in users' databases.
    EXPECT_EQ(migration_checksum(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Index 19 is the twentieth entry of the list. The literal ends in a newline because the
    // checksum covers the text exactly, and a change in white space alone would break this line.
    EXPECT_EQ(migration_checksum(migrations()[19].sql),
              migration_checksum(
                  "ALTER TABLE preferences ADD COLUMN typing_companion_enabled INTEGER NOT NULL DEFAULT 1;\n"));
}

TEST(Migrations, SchemaRulesHold) {
    ScopedHome home;
    auto conn = open_at_version(home.data_dir());
    // A second preferences row, with singleton = 2, must be refused. typing_companion_enabled can
    // be left out here because its column is NOT NULL with a default of 1.
    EXPECT_FALSE(
        conn.exec("INSERT INTO preferences (singleton, locale, scale, sleep_after_seconds, sleep_unit, "
                  "companion_chatter_enabled, reminder_sound_enabled, launch_at_login, ui_theme, "
                  "active_pet_id, window_x, window_y, search_engine, custom_search_url, search_open_method, "
                  "search_open_app, screenshot_shortcut, customization_url, dev_pet_region_overlay, "
                  "pet_visible, click_through, updated_at_ms) VALUES (2, '', 1, 1, '', 0, 0, 0, '', '', 0, 0, "
                  "'', '', '', '', '', '', 0, 0, 0, 0)"));
    // No pet has the id 'nobody'. The same insert succeeds below for 'p1', so the missing parent
    // row is what causes the refusal. SQLite ignores foreign keys unless the connection or the
    // build turns them on, so this also shows that they are on.
    EXPECT_FALSE(
        conn.exec("INSERT INTO pet_action (pet_id, action_key, created_at_ms, updated_at_ms) "
                  "VALUES ('nobody', 'sit_idle', 1, 1)"));
    EXPECT_FALSE(conn.exec("INSERT INTO pet_runtime (pet_id, updated_at_ms) VALUES ('nobody', 1)"));
    exec_or_fail(conn,
                 "INSERT INTO pet (id, name, status, created_at, updated_at) VALUES ('p1', 'A', 'adopted', 1, 1)");
    // The insert above names neither column, so this reads their defaults. Joining with || would
    // give NULL if either one were NULL, and the comparison would fail.
    EXPECT_EQ(query_text(conn, "SELECT screen_color || ',' || is_public FROM pet"), "green,0");
    exec_or_fail(
        conn,
        "INSERT INTO pet_action (pet_id, action_key, created_at_ms, updated_at_ms) VALUES ('p1', 'sit_idle', 1, 1)");
    exec_or_fail(conn, "INSERT INTO pet_runtime (pet_id, updated_at_ms) VALUES ('p1', 1)");
    // Deleting the parent must take the dependent rows with it. Both child tables hold one row for
    // 'p1' at this point, so the zero counts below prove the cascade.
    exec_or_fail(conn, "DELETE FROM pet WHERE id = 'p1'");
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM pet_action"), 0);
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM pet_runtime"), 0);
}

TEST(Migrations, LegacyVersion1RowsMoveIntoTheNewTablesWithOneBackup) {
    ScopedHome home;
    auto dir = home.data_dir();
    {
        // The inner block closes this connection before the file is opened again, so the upgrade
        // starts from a finished version 1 database.
        auto conn = open_at_version(dir, 1);
        // The rows are chosen to meet different branches of the upgrade. 'both' is installed and
        // adopted, 'adopted-only' has no installed row, and 'other' has a source that is not
        // 'catalog'. The cached list is stored out of position order with one row that is not
        // JSON, and the active pet id is two spaces, which must count as blank.
        exec_or_fail(conn, R"sql(
            UPDATE preferences SET active_pet_id = '  ', selected_pet_id = 'sel-pet';
            INSERT INTO installed_pets VALUES ('both', 'catalog', '3', '/m.json', NULL, 100, 150);
            INSERT INTO pet_names VALUES ('both', 'Mochi', 1);
            INSERT INTO adopted_pets VALUES ('both', 50);
            INSERT INTO adopted_pets VALUES ('adopted-only', 70);
            INSERT INTO installed_pets VALUES ('other', 'private', '1', '/o.json', '/a.png', 10, 20);
            INSERT INTO action_assets VALUES ('both', 'sit_idle', 'https://cdn/x.mp4', NULL, NULL, '3', 'abc', 2,
                                              'ready', 42, NULL, 99);
            INSERT INTO catalog_pets VALUES ('free', 'p2', 2, '{"id":"p2"}', '1', 500);
            INSERT INTO catalog_pets VALUES ('free', 'p1', 1, '{"id":"p1"}', '1', 700);
            INSERT INTO catalog_pets VALUES ('free', 'p3', 3, 'not json', '1', 600);
            INSERT INTO app_state VALUES ('other-key', 'v', 5);
        )sql");
    }
    auto conn = open_at_version(dir);
    EXPECT_EQ(query_int(conn, "SELECT MAX(version) FROM schema_migrations"), 20);
    // Versions 2 to 20 are applied in one go, yet a single backup is taken for the whole run and
    // not one per migration.
    EXPECT_EQ(backups(dir).size(), 1u);

    // Installed wins over adopted, and the stored display name is kept.
    EXPECT_EQ(query_text(conn, "SELECT json_array(name, status, created_at) FROM pet WHERE id = 'both'"),
              R"(["Mochi","installed",100])");
    EXPECT_EQ(query_text(conn, "SELECT json_array(name, status, created_at) FROM pet WHERE id = 'adopted-only'"),
              R"(["Pet","adopted",70])");
    // A 'catalog' source became 'pet-list'; other sources are untouched.
    EXPECT_EQ(query_text(conn, "SELECT pet_config FROM pet WHERE id = 'both'"),
              R"({"desktop":{"source":"pet-list","packageVersion":"3","manifestPath":"/m.json","avatarPath":null}})");
    EXPECT_EQ(query_text(conn, "SELECT json_extract(pet_config, '$.desktop.source') FROM pet WHERE id = 'other'"),
              "private");
    // 'other' keeps its stored time of 20. 'both', whose source was rewritten, must carry a
    // current clock time in milliseconds instead of its stored 150.
    EXPECT_EQ(query_int(conn, "SELECT updated_at FROM pet WHERE id = 'other'"), 20);
    EXPECT_GT(query_int(conn, "SELECT updated_at FROM pet WHERE id = 'both'"), 1'600'000'000'000);
    // The cached list moved to its new key, in position order, without the malformed row.
    EXPECT_EQ(query_text(conn, "SELECT value FROM app_state WHERE key = 'pet-list:free'"),
              R"({"fetchedAtMs":700,"pets":[{"id":"p1"},{"id":"p2"}]})");
    // In the list checked above, p1 has position 1 and time 700, p2 has position 2 and time 500,
    // and p3 is dropped. The pets therefore come out as p1, p2, with 700 as the fetch time.
    // Nothing may remain under the old key prefix.
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM app_state WHERE key GLOB 'catalog:*'"), 0);
    EXPECT_EQ(query_text(conn, "SELECT value FROM app_state WHERE key = 'other-key'"), "v");
    // Migration 8 discards the early action rows.
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM pet_action"), 0);
    // A blank active pet takes the selected one.
    EXPECT_EQ(query_text(conn, "SELECT active_pet_id FROM preferences"), "sel-pet");
    // The upgraded file is held to the same fixture as a fresh one, so both routes must end in an
    // identical schema.
    EXPECT_EQ(schema_dump(conn),
              read_text(std::filesystem::path(TOVALIN_SOURCE_DIR) / "tests/fixtures/schema_v20.txt"));

    // The backup is a full copy of the version-1 database.
    auto copy = open_database(backups(dir).front());
    ASSERT_TRUE(copy);
    // Version 1 and the two installed_pets rows, 'both' and 'other', show that the copy was made
    // before the first new migration ran.
    EXPECT_EQ(query_int(*copy, "SELECT MAX(version) FROM schema_migrations"), 1);
    EXPECT_EQ(query_int(*copy, "SELECT COUNT(*) FROM installed_pets"), 2);
}

TEST(Migrations, MalformedStoredJsonDoesNotStopTheUpgrade) {
    ScopedHome home;
    auto dir = home.data_dir();
    {
        // Version 11 already has the pet table but still uses the old 'catalog' names. Row 'a'
        // holds broken JSON, which SQLite's JSON functions reject with an error, so an unguarded
        // update would stop the upgrade there.
        auto conn = open_at_version(dir, 11);
        exec_or_fail(conn, R"sql(
            INSERT INTO pet (id, name, status, created_at, updated_at, pet_config) VALUES ('a', 'A', 'adopted', 1, 1, '{broken');
            INSERT INTO pet (id, name, status, created_at, updated_at, pet_config) VALUES ('b', 'B', 'adopted', 1, 1, '{"desktop":{"source":"catalog"}}');
            INSERT INTO app_state VALUES ('catalog:acct', 'x', 9);
        )sql");
    }
    auto conn = open_at_version(dir);
    // The broken text must survive unchanged, while the valid row beside it is still converted.
    EXPECT_EQ(query_text(conn, "SELECT pet_config FROM pet WHERE id = 'a'"), "{broken");
    EXPECT_EQ(query_text(conn, "SELECT pet_config FROM pet WHERE id = 'b'"), R"({"desktop":{"source":"pet-list"}})");
    // The key is renamed although 'x' is not JSON, and the value and its time 9 are carried over,
    // which joined together read "x9".
    EXPECT_EQ(query_text(conn, "SELECT value || updated_at_ms FROM app_state WHERE key = 'pet-list:acct'"), "x9");
}

TEST(Migrations, Version17UpgradeKeepsActionRowsAndAppliesOnlyTheRest) {
    ScopedHome home;
    auto dir = home.data_dir();
    {
        auto conn = open_at_version(dir, 17);
        exec_or_fail(conn, R"sql(
            INSERT INTO pet (id, name, status, created_at, updated_at) VALUES ('p', 'P', 'installed', 1, 1);
            INSERT INTO pet_action (pet_id, action_key, raw_url, playable_path, created_at_ms, updated_at_ms, task_id)
                VALUES ('p', 'sit_idle', 'u', NULL, 1, 2, 't-1');
            UPDATE preferences SET active_pet_id = 'p';
        )sql");
    }
    // Taken after the version 17 database is ready and before the upgrade, so it separates the two
    // runs: 20 - 17 leaves three rows stamped from here on.
    auto before = std::to_string(now_ms());
    auto conn = open_at_version(dir);
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM schema_migrations WHERE applied_at_ms >= " + before), 3);
    EXPECT_EQ(query_text(conn, "SELECT json_array(raw_url, task_id, playable_zip_url) FROM pet_action"),
              R"(["u","t-1",null])");
    EXPECT_EQ(query_text(conn, "SELECT screen_color FROM pet"), "green");
    EXPECT_EQ(query_int(conn, "SELECT typing_companion_enabled FROM preferences"), 1);
    EXPECT_EQ(backups(dir).size(), 1u);

    // A second start at version 20 verifies and takes no new backup.
    auto again = open_database(dir / kDatabaseFileName);
    ASSERT_TRUE(again);
    // Opening the file is a separate step from migrating it, so the runner is called by hand. With
    // nothing left to apply it must succeed, and the backup count must stay at 1.
    EXPECT_TRUE(run_migrations(*again, migrations()));
    EXPECT_EQ(backups(dir).size(), 1u);
}

TEST(Migrations, RefusesNewerSchemasAndChangedChecksumsWithoutTouchingTheFile) {
    // tamper is one SQL statement run on a complete version 20 database, and error is the exact
    // text the runner must then return.
    struct Case {
        const char* tamper;
        const char* error;
    };
    // The three cases are a version above the supported one, a missing row below the newest
    // version, and a checksum changed only in letter case. The missing row is reported as a
    // mismatch and is not applied again.
    const Case cases[] = {
        {"INSERT INTO schema_migrations VALUES (21, 'future', 'x', 1)",
         "Database schema 21 is newer than supported schema 20."},
        {"DELETE FROM schema_migrations WHERE version = 5", "Migration checksum mismatch for 005_pet_adopted_at."},
        {"UPDATE schema_migrations SET checksum = upper(checksum) WHERE version = 7",
         "Migration checksum mismatch for 007_pet_runtime."},
    };
    for (const auto& c : cases) {
        // A new home for each case keeps one case's damage and files out of the next.
        ScopedHome home;
        auto conn = open_at_version(home.data_dir());
        exec_or_fail(conn, c.tamper);
        auto result = run_migrations(conn, migrations());
        ASSERT_FALSE(result) << c.tamper;
        EXPECT_EQ(result.error(), c.error);
        // The refusal has to come before the backup step, so no copy may be left behind.
        EXPECT_TRUE(backups(home.data_dir()).empty());
    }

    // An older build (knowing 12 migrations) refuses a version-20 file the same way.
    ScopedHome home;
    auto conn = open_at_version(home.data_dir());
    auto older = run_migrations(conn, migrations().first(12));
    ASSERT_FALSE(older);
    EXPECT_EQ(older.error(), "Database schema 20 is newer than supported schema 12.");
}

TEST(Migrations, FailingMigrationRollsBackAndKeepsEarlierOnes) {
    ScopedHome home;
    auto conn = open_at_version(home.data_dir(), 2);
    // A table in the way of migration 7's index-free create is harmless (IF NOT EXISTS), but an
    // index named like migration 6's makes migration 6 fail.
    exec_or_fail(conn, "CREATE INDEX pet_action_pet_id_idx ON pet(name)");
    auto result = run_migrations(conn, migrations());
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("pet_action_pet_id_idx"), std::string::npos) << result.error();
    // Versions 3, 4 and 5 were applied before the failure and stay recorded, while 6 leaves no
    // row.
    EXPECT_EQ(query_int(conn, "SELECT MAX(version) FROM schema_migrations"), 5);
    // The pet_action table must be absent too, so the failed migration leaves no half-built table
    // behind.
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'pet_action'"), 0);
}

TEST(Database, OpenFailsInAMissingDirectoryAndCreatesNothing) {
    ScopedHome home;
    auto missing = home.root() / "nope" / "tovalin.sqlite3";
    auto conn = open_database(missing);
    ASSERT_FALSE(conn);
    // SQLite can create a missing file but not a missing directory, and this is its own message
    // for that failure.
    EXPECT_EQ(conn.error(), "unable to open database file");
    EXPECT_FALSE(std::filesystem::exists(home.root() / "nope"));
}

TEST(Database, ClosedSlotFailsUntilReopened) {
    ScopedHome home;
    Database db(home.data_dir() / kDatabaseFileName, open_at_version(home.data_dir()));
    // Each call goes through with_connection again, so the same lambda shows the slot open, closed
    // and reopened.
    auto count = [&] {
        return db.with_connection([](sqlite::Connection& c) -> Result<std::int64_t> {
            return query_int(c, "SELECT COUNT(*) FROM preferences");
        });
    };
    ASSERT_EQ(count().value(), 1);
    EXPECT_TRUE(db.take_connection().has_value());
    EXPECT_EQ(count().error(), "database is closed");
    ASSERT_TRUE(db.reopen());
    EXPECT_EQ(count().value(), 1);
}
