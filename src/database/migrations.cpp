/*
 * Brings a database file up to the newest schema with SQL scripts that run in version order.
 * run_migrations reads the highest recorded version, refuses a file from a later schema, and
 * compares the stored checksum of each applied script with the text held here. If scripts are
 * pending, a file that already has a schema is first copied beside itself; then each script runs
 * in a transaction together with its own schema_migrations row. A failure therefore leaves the
 * earlier versions in place, and the next run carries on after them.
 */
#include "database/migrations.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/digest.hpp"
#include "core/time.hpp"
#include "core/try.hpp"

namespace tovalin {

namespace {

// Never edit a released text: stored checksums are compared with these exact bytes.
constexpr std::string_view kInitial = R"sql(CREATE TABLE app_state (
    key TEXT PRIMARY KEY NOT NULL,
    value TEXT NOT NULL,
    updated_at_ms INTEGER NOT NULL
);

CREATE TABLE preferences (
    singleton INTEGER PRIMARY KEY NOT NULL CHECK (singleton = 1),
    locale TEXT NOT NULL,
    scale REAL NOT NULL,
    sleep_after_seconds INTEGER NOT NULL,
    sleep_unit TEXT NOT NULL,
    companion_chatter_enabled INTEGER NOT NULL,
    reminder_sound_enabled INTEGER NOT NULL,
    launch_at_login INTEGER NOT NULL,
    ui_theme TEXT NOT NULL,
    active_pet_id TEXT NOT NULL,
    selected_pet_id TEXT NOT NULL,
    window_x REAL NOT NULL,
    window_y REAL NOT NULL,
    search_engine TEXT NOT NULL,
    custom_search_url TEXT NOT NULL,
    search_open_method TEXT NOT NULL,
    search_open_app TEXT NOT NULL,
    screenshot_shortcut TEXT NOT NULL,
    customization_url TEXT NOT NULL,
    dev_pet_region_overlay INTEGER NOT NULL,
    pet_visible INTEGER NOT NULL,
    click_through INTEGER NOT NULL,
    updated_at_ms INTEGER NOT NULL
);

CREATE TABLE tasks (
    id TEXT PRIMARY KEY NOT NULL,
    title TEXT NOT NULL,
    note TEXT NOT NULL,
    due_at_ms INTEGER NOT NULL,
    enabled INTEGER NOT NULL,
    done INTEGER NOT NULL,
    created_at_ms INTEGER NOT NULL,
    sort_order INTEGER NOT NULL
);

CREATE TABLE reminder_rules (
    id TEXT PRIMARY KEY NOT NULL,
    enabled INTEGER NOT NULL,
    minutes INTEGER NOT NULL,
    message TEXT NOT NULL,
    sort_order INTEGER NOT NULL
);

CREATE TABLE adopted_pets (
    pet_id TEXT PRIMARY KEY NOT NULL,
    adopted_at_ms INTEGER NOT NULL
);

CREATE TABLE pet_names (
    pet_id TEXT PRIMARY KEY NOT NULL,
    display_name TEXT NOT NULL,
    updated_at_ms INTEGER NOT NULL
);

CREATE TABLE catalog_pets (
    account_scope TEXT NOT NULL,
    pet_id TEXT NOT NULL,
    position INTEGER NOT NULL,
    payload_json TEXT NOT NULL,
    package_version TEXT NOT NULL,
    fetched_at_ms INTEGER NOT NULL,
    PRIMARY KEY (account_scope, pet_id)
);

CREATE INDEX catalog_pets_scope_position_idx ON catalog_pets(account_scope, position);

CREATE TABLE catalog_actions (
    account_scope TEXT NOT NULL,
    pet_id TEXT NOT NULL,
    action_id TEXT NOT NULL,
    payload_json TEXT NOT NULL,
    video_url TEXT NOT NULL,
    byte_count INTEGER NOT NULL,
    sha256 TEXT NOT NULL,
    PRIMARY KEY (account_scope, pet_id, action_id),
    FOREIGN KEY (account_scope, pet_id) REFERENCES catalog_pets(account_scope, pet_id) ON DELETE CASCADE
);

CREATE TABLE installed_pets (
    pet_id TEXT PRIMARY KEY NOT NULL,
    source TEXT NOT NULL,
    package_version TEXT NOT NULL,
    manifest_path TEXT NOT NULL,
    avatar_path TEXT,
    installed_at_ms INTEGER NOT NULL,
    updated_at_ms INTEGER NOT NULL
);

CREATE TABLE action_assets (
    pet_id TEXT NOT NULL,
    action_id TEXT NOT NULL,
    source_url TEXT,
    source_path TEXT,
    frames_path TEXT,
    package_version TEXT NOT NULL,
    checksum TEXT NOT NULL,
    processing_version INTEGER NOT NULL,
    download_state TEXT NOT NULL CHECK (download_state IN ('missing', 'downloading', 'processing', 'ready', 'failed')),
    byte_count INTEGER NOT NULL,
    error_message TEXT,
    updated_at_ms INTEGER NOT NULL,
    PRIMARY KEY (pet_id, action_id),
    FOREIGN KEY (pet_id) REFERENCES installed_pets(pet_id) ON DELETE CASCADE
);

CREATE INDEX action_assets_state_idx ON action_assets(download_state);

INSERT INTO preferences (
    singleton, locale, scale, sleep_after_seconds, sleep_unit,
    companion_chatter_enabled, reminder_sound_enabled, launch_at_login,
    ui_theme, active_pet_id, selected_pet_id, window_x, window_y,
    search_engine, custom_search_url, search_open_method, search_open_app,
    screenshot_shortcut, customization_url, dev_pet_region_overlay,
    pet_visible, click_through, updated_at_ms
) VALUES (
    1, '', 0.8, 300, 'minutes',
    1, 1, 0,
    'cute', '', '', 120.0, 120.0,
    'google', '', 'system', '',
    'CommandOrControl+Shift+S', 'https://tovalin.app/contact', 0,
    1, 0, 0
);
)sql";

// Stored JSON is read only where json_valid() says it parses, so one malformed row cannot
// stop every later start-up.
constexpr std::string_view kAlignPetSchema = R"sql(CREATE TABLE pet (
    id TEXT PRIMARY KEY NOT NULL,
    user_id TEXT,
    name TEXT NOT NULL,
    species TEXT,
    breed TEXT,
    sex TEXT,
    avatar_url TEXT,
    status TEXT NOT NULL,
    is_public INTEGER NOT NULL DEFAULT 0,
    pet_config TEXT,
    default_action_id TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    creator_recognition TEXT,
    delivery_at INTEGER,
    payment_id TEXT
);

CREATE INDEX pet_user_id_idx ON pet(user_id);
CREATE INDEX pet_public_status_idx ON pet(is_public, status);

CREATE TABLE pet_asset (
    id TEXT PRIMARY KEY NOT NULL,
    pet_id TEXT NOT NULL,
    r2_key TEXT NOT NULL,
    access TEXT NOT NULL DEFAULT 'public',
    public_url TEXT,
    thumbnail_r2_key TEXT,
    type TEXT NOT NULL,
    sub_type TEXT,
    width INTEGER,
    height INTEGER,
    ratio TEXT,
    metadata TEXT,
    sort_order INTEGER,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    FOREIGN KEY (pet_id) REFERENCES pet(id) ON DELETE CASCADE
);

CREATE INDEX pet_asset_pet_id_idx ON pet_asset(pet_id);
CREATE INDEX pet_asset_pet_id_type_idx ON pet_asset(pet_id, type);

INSERT INTO pet (id, name, status, is_public, pet_config, created_at, updated_at)
SELECT ip.pet_id,
       COALESCE((SELECT pn.display_name FROM pet_names pn WHERE pn.pet_id = ip.pet_id), 'Pet'),
       'installed',
       0,
       json_object('desktop', json_object(
           'source', ip.source,
           'packageVersion', ip.package_version,
           'manifestPath', ip.manifest_path,
           'avatarPath', ip.avatar_path)),
       ip.installed_at_ms,
       ip.updated_at_ms
FROM installed_pets ip;

INSERT OR IGNORE INTO pet (id, name, status, is_public, pet_config, created_at, updated_at)
SELECT ap.pet_id,
       COALESCE((SELECT pn.display_name FROM pet_names pn WHERE pn.pet_id = ap.pet_id), 'Pet'),
       'adopted',
       0,
       NULL,
       ap.adopted_at_ms,
       ap.adopted_at_ms
FROM adopted_pets ap;

UPDATE pet
SET name = (SELECT pn.display_name FROM pet_names pn WHERE pn.pet_id = pet.id)
WHERE EXISTS (SELECT 1 FROM pet_names pn WHERE pn.pet_id = pet.id);

INSERT INTO pet_asset (
    id, pet_id, r2_key, access, public_url, thumbnail_r2_key, type, sub_type,
    width, height, ratio, metadata, sort_order, created_at, updated_at
)
SELECT aa.pet_id || ':action_raw:' || aa.action_id,
       aa.pet_id,
       COALESCE(NULLIF(aa.source_url, ''), aa.source_path, ''),
       'public',
       aa.source_url,
       NULL,
       'action_raw',
       aa.action_id,
       NULL,
       NULL,
       NULL,
       json_object(
           'sha256', aa.checksum,
           'byteCount', aa.byte_count,
           'desktop', json_object(
               'packageVersion', aa.package_version,
               'processingVersion', aa.processing_version,
               'installStatus', aa.download_state,
               'sourcePath', aa.source_path,
               'framesPath', aa.frames_path,
               'errorMessage', aa.error_message)),
       NULL,
       aa.updated_at_ms,
       aa.updated_at_ms
FROM action_assets aa;

INSERT OR REPLACE INTO app_state (key, value, updated_at_ms)
SELECT 'catalog:' || cp.account_scope,
       json_object(
           'fetchedAtMs', MAX(cp.fetched_at_ms),
           'pets', json_group_array(CASE WHEN json_valid(cp.payload_json) THEN json(cp.payload_json) END)
                   FILTER (WHERE json_valid(cp.payload_json))),
       MAX(cp.fetched_at_ms)
FROM (
    SELECT account_scope, payload_json, fetched_at_ms
    FROM catalog_pets
    ORDER BY account_scope, position, pet_id
) cp
GROUP BY cp.account_scope;

DROP TABLE IF EXISTS action_assets;
DROP TABLE IF EXISTS installed_pets;
DROP TABLE IF EXISTS catalog_actions;
DROP TABLE IF EXISTS catalog_pets;
DROP TABLE IF EXISTS pet_names;
DROP TABLE IF EXISTS adopted_pets;
)sql";

// The index has to go first, because SQLite refuses to drop a column that an index uses.
constexpr std::string_view kDropPetUserId = R"sql(DROP INDEX IF EXISTS pet_user_id_idx;
ALTER TABLE pet DROP COLUMN user_id;
)sql";

// No index or constraint names these three columns, so they can be dropped directly.
constexpr std::string_view kDropPetCloudOrderFields = R"sql(ALTER TABLE pet DROP COLUMN creator_recognition;
ALTER TABLE pet DROP COLUMN delivery_at;
ALTER TABLE pet DROP COLUMN payment_id;
)sql";

// The new column starts as NULL and stays so for other statuses. For a pet that version 2 took
// from adopted_pets, created_at already held the adoption time: adopted_at_ms 1000 became
// created_at 1000 and now adopted_at 1000. A pet that was also in installed_pets kept that row, so
// it gets its installation time instead.
constexpr std::string_view kPetAdoptedAt = R"sql(ALTER TABLE pet ADD COLUMN adopted_at INTEGER;
UPDATE pet SET adopted_at = created_at WHERE status IN ('adopted', 'installing', 'installed');
)sql";

// Builds one action row from each raw asset that names its action; assets with a blank sub_type
// are left out, since they would have no usable key. Deleting an asset only clears raw_asset_id,
// while deleting the pet removes its actions.
constexpr std::string_view kPetAction = R"sql(CREATE TABLE pet_action (
    pet_id TEXT NOT NULL,
    action_id TEXT NOT NULL,
    raw_asset_id TEXT,
    created_at_ms INTEGER NOT NULL,
    updated_at_ms INTEGER NOT NULL,
    PRIMARY KEY (pet_id, action_id),
    FOREIGN KEY (pet_id) REFERENCES pet(id) ON DELETE CASCADE,
    FOREIGN KEY (raw_asset_id) REFERENCES pet_asset(id) ON DELETE SET NULL
);

CREATE INDEX pet_action_pet_id_idx ON pet_action(pet_id);

INSERT INTO pet_action (pet_id, action_id, raw_asset_id, created_at_ms, updated_at_ms)
SELECT pet_id, sub_type, id, created_at, updated_at
FROM pet_asset
WHERE type = 'action_raw' AND sub_type IS NOT NULL AND TRIM(sub_type) <> '';
)sql";

// An insert needs only pet_id and updated_at_ms: the other columns have defaults, or may be NULL
// in the case of sleep_symbol_area. IF NOT EXISTS leaves a table that is already there as it is,
// including its columns.
constexpr std::string_view kPetRuntime = R"sql(CREATE TABLE IF NOT EXISTS pet_runtime (
    pet_id TEXT PRIMARY KEY,
    default_position_x REAL NOT NULL DEFAULT 120,
    default_position_y REAL NOT NULL DEFAULT 120,
    anchor_x REAL NOT NULL DEFAULT 0.5,
    anchor_y REAL NOT NULL DEFAULT 1,
    hitbox_x REAL NOT NULL DEFAULT 0,
    hitbox_y REAL NOT NULL DEFAULT 0,
    hitbox_width REAL NOT NULL DEFAULT 256,
    hitbox_height REAL NOT NULL DEFAULT 256,
    sleep_symbol_area TEXT,
    updated_at_ms INTEGER NOT NULL,
    FOREIGN KEY (pet_id) REFERENCES pet(id) ON DELETE CASCADE
);
)sql";

// The old pet_action refers to pet_asset, so it is dropped before it. Its index disappears with
// it, which frees the name pet_action_pet_id_idx for the new table. No rows are carried over: the
// new pet_action starts empty, and the asset records are gone.
constexpr std::string_view kCollapsePetAction = R"sql(DROP TABLE IF EXISTS pet_action;
DROP TABLE IF EXISTS pet_asset;

CREATE TABLE pet_action (
    pet_id TEXT NOT NULL,
    action_key TEXT NOT NULL,
    source_url TEXT,
    target_path TEXT,
    install_status TEXT NOT NULL DEFAULT 'missing',
    created_at_ms INTEGER NOT NULL,
    updated_at_ms INTEGER NOT NULL,
    PRIMARY KEY (pet_id, action_key),
    FOREIGN KEY (pet_id) REFERENCES pet(id) ON DELETE CASCADE
);

CREATE INDEX pet_action_pet_id_idx ON pet_action(pet_id);
)sql";

// Two pets cannot share a template id, but any number may have none: rows with NULL stay out of
// the partial index.
constexpr std::string_view kPetTemplatePetId = R"sql(ALTER TABLE pet ADD COLUMN template_pet_id TEXT;
CREATE UNIQUE INDEX pet_template_pet_id_unique_idx ON pet(template_pet_id) WHERE template_pet_id IS NOT NULL;
)sql";

// A rename keeps the stored values. Scripts after this one must say raw_url, while version 8 goes
// on creating source_url.
constexpr std::string_view kPetActionRawUrl = R"sql(ALTER TABLE pet_action RENAME COLUMN source_url TO raw_url;
)sql";

// The text of version 8 is fixed by its checksum, so the new column name is reached by a further
// step and not by changing the CREATE TABLE.
constexpr std::string_view kPetActionPlayablePath =
    R"sql(ALTER TABLE pet_action RENAME COLUMN target_path TO playable_path;
)sql";

// The prefix 'catalog:' is 8 characters long, so substr from 9 keeps the scope: 'catalog:u1'
// becomes 'pet-list:u1', replacing a row already stored under that key. The old rows are deleted
// only after the copy. In the update, CASE makes sure json_extract sees only JSON that parses, and
// a NULL pet_config falls to ELSE 0. Julian day 2440587.5 is the Unix epoch, so the difference in
// days times 86400000 gives milliseconds: day 2440588.5 gives 86400000.
constexpr std::string_view kRenameCatalogStorage = R"sql(INSERT OR REPLACE INTO app_state (key, value, updated_at_ms)
SELECT 'pet-list:' || substr(key, 9), value, updated_at_ms
FROM app_state
WHERE key GLOB 'catalog:*';

DELETE FROM app_state WHERE key GLOB 'catalog:*';

UPDATE pet
SET pet_config = json_set(pet_config, '$.desktop.source', 'pet-list'),
    updated_at = CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)
WHERE CASE
          WHEN json_valid(pet_config) THEN json_extract(pet_config, '$.desktop.source') = 'catalog'
          ELSE 0
      END;
)sql";

// The merge must come before the drop, which destroys the selected id. A non-blank active id wins;
// with active ' ' and selected 'p2' the result is 'p2', and if both are blank it stays blank.
constexpr std::string_view kMergeSelectedIntoActivePet = R"sql(UPDATE preferences
SET active_pet_id = CASE WHEN TRIM(active_pet_id) <> '' THEN active_pet_id ELSE selected_pet_id END
WHERE singleton = 1;

ALTER TABLE preferences DROP COLUMN selected_pet_id;
)sql";

// The column has no default, so actions already stored read NULL here.
constexpr std::string_view kPetActionTaskId = R"sql(ALTER TABLE pet_action ADD COLUMN task_id TEXT;
)sql";

// This index is partial, yet it blocks the column drop just as a full one would, so it goes first.
constexpr std::string_view kDropPetTemplatePetId = R"sql(DROP INDEX IF EXISTS pet_template_pet_id_unique_idx;
ALTER TABLE pet DROP COLUMN template_pet_id;
)sql";

// Takes back the column of version 5. No index covers it, so one statement is enough.
constexpr std::string_view kDropPetAdoptedAt = R"sql(ALTER TABLE pet DROP COLUMN adopted_at;
)sql";

// An action's phase lives in the action runtime in memory; only the pending task id is durable.
constexpr std::string_view kActionLifecycle = R"sql(ALTER TABLE pet_action DROP COLUMN install_status;
)sql";

// Nullable, so rows stored before this version need no backfill and read NULL.
constexpr std::string_view kPlayableZipUrl = R"sql(ALTER TABLE pet_action ADD COLUMN playable_zip_url TEXT;
)sql";

// SQLite accepts a new NOT NULL column only with a default that is not NULL. Pets stored earlier
// read 'green'.
constexpr std::string_view kPetScreenColor =
    R"sql(ALTER TABLE pet ADD COLUMN screen_color TEXT NOT NULL DEFAULT 'green';
)sql";

// The single preferences row was inserted by version 1, so it takes its value from this default
// and reads 1.
constexpr std::string_view kTypingCompanion =
    R"sql(ALTER TABLE preferences ADD COLUMN typing_companion_enabled INTEGER NOT NULL DEFAULT 1;
)sql";

// Versions must run from 1 upwards without gaps, in list order, and new entries go at the end.
// run_migrations takes the list's size as the newest version: with 20 entries that is 20. If the
// next entry were numbered 22, the size would be 21; once 22 was recorded, the following start
// would find 22 above 21 and refuse the database. The checksum covers the SQL text but not the
// name.
constexpr Migration kMigrations[] = {
    {"initial", kInitial, 1},
    {"align_pet_schema", kAlignPetSchema, 2},
    {"drop_pet_user_id", kDropPetUserId, 3},
    {"drop_pet_cloud_order_fields", kDropPetCloudOrderFields, 4},
    {"pet_adopted_at", kPetAdoptedAt, 5},
    {"pet_action", kPetAction, 6},
    {"pet_runtime", kPetRuntime, 7},
    {"collapse_pet_action", kCollapsePetAction, 8},
    {"pet_template_pet_id", kPetTemplatePetId, 9},
    {"pet_action_raw_url", kPetActionRawUrl, 10},
    {"pet_action_playable_path", kPetActionPlayablePath, 11},
    {"rename_catalog_storage", kRenameCatalogStorage, 12},
    {"merge_selected_into_active_pet", kMergeSelectedIntoActivePet, 13},
    {"pet_action_task_id", kPetActionTaskId, 14},
    {"drop_pet_template_pet_id", kDropPetTemplatePetId, 15},
    {"drop_pet_adopted_at", kDropPetAdoptedAt, 16},
    {"action_lifecycle", kActionLifecycle, 17},
    {"playable_zip_url", kPlayableZipUrl, 18},
    {"pet_screen_color", kPetScreenColor, 19},
    {"typing_companion", kTypingCompanion, 20},
};

// One allowance for the whole copy, counted from its start and looked at only when a step finds
// the source busy or locked. A long copy that keeps making progress is not cut off by it.
constexpr auto kBackupRetryLimit = std::chrono::seconds(5);

// Errors are dropped here because the caller already has the failure it will report, and a file
// that does not exist is no error for remove.
void remove_backup_files(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    auto journal = path;
    // += appends to the file name itself, where /= would add a path component. SQLite names a
    // rollback journal this way.
    journal += "-journal";
    std::filesystem::remove(journal, ec);
}

// A full copy of the database beside it, taken before pending migrations run. A busy or locked
// source is retried every 10 ms for a bounded time; a failed copy leaves no partial file.
Status backup_before_upgrade(sqlite::Connection& conn) {
    // An in-memory or temporary database has a null or empty file name, so there is no place
    // beside it for a copy.
    const char* name = sqlite3_db_filename(conn.get(), "main");
    if (!name || !*name) return fail("database has no file to back up");
    std::filesystem::path backup_path(name);
    // The old extension is replaced and the dot added, so tovalin.sqlite3 at time 1000 becomes
    // tovalin.sqlite3.backup-1000. The time in the name keeps copies from different upgrades
    // apart.
    backup_path.replace_extension(fmt::format("sqlite3.backup-{}", now_ms()));

    sqlite3* raw = nullptr;
    int rc =
        sqlite3_open_v2(backup_path.c_str(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    Status result;
    {
        // Takes ownership before rc is looked at, since a failed open can still leave a handle to
        // close.
        sqlite::Connection dest(raw);
        if (rc != SQLITE_OK) {
            result = fail(raw ? dest.error_message() : std::string(sqlite3_errstr(rc)));
        } else {
            sqlite3_busy_timeout(raw, 5000);
            // SQLite records a failure to start the backup on the destination connection, so the
            // message is read from dest and not from the source.
            sqlite3_backup* backup = sqlite3_backup_init(raw, "main", conn.get(), "main");
            if (!backup) {
                result = fail(dest.error_message());
            } else {
                auto deadline = std::chrono::steady_clock::now() + kBackupRetryLimit;
                for (;;) {
                    // Copies up to 32 pages; SQLITE_OK means that more remain. A database of 1000
                    // pages takes 32 steps, the last of them copying 8 pages and giving
                    // SQLITE_DONE.
                    rc = sqlite3_backup_step(backup, 32);
                    if (rc == SQLITE_DONE) break;
                    bool waiting = rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
                    if (rc != SQLITE_OK && !waiting) {
                        result = fail(sqlite3_errstr(rc));
                        break;
                    }
                    // Busy and locked are passing states, so the same step is tried again until
                    // the deadline; other errors have already ended the loop above.
                    if (waiting && std::chrono::steady_clock::now() >= deadline) {
                        result = fail(sqlite3_errstr(rc));
                        break;
                    }
                    // The pause also follows a successful step, when the source is not locked by
                    // the copy and other connections can use it. The 1000-page example thus pauses
                    // 31 times, about 310 ms in all.
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                // Must run however the loop ended, and before dest closes, because it releases the
                // backup object.
                int finished = sqlite3_backup_finish(backup);
                // An error from the loop is kept, as it came first; the result of finishing counts
                // only when the copy seemed complete.
                if (result && finished != SQLITE_OK) result = fail(dest.error_message());
            }
        }
    }  // the backup connection is closed before a failed copy is removed
    if (!result) remove_backup_files(backup_path);
    return result;
}

Status apply_migration(sqlite::Connection& conn, const Migration& m) {
    return sqlite::transaction(conn, [&]() -> Status {
        // TRY returns from the lambda, so the error reaches sqlite::transaction first and not the
        // caller of apply_migration.
        TRY(conn.exec(m.sql));
        auto checksum = migration_checksum(m.sql);
        auto at = now_ms();
        auto stmt =
            TRY(conn.prepare("INSERT INTO schema_migrations(version, name, checksum, applied_at_ms)\n"
                             "VALUES (?1, ?2, ?3, ?4)"));
        stmt.bind(1, static_cast<std::int64_t>(m.version)).bind(2, m.name).bind(3, checksum).bind(4, at);
        return stmt.run();
    });
}

}  // namespace

// The span refers to a constant array that lives as long as the program, so callers may keep it.
std::span<const Migration> migrations() {
    return kMigrations;
}

// Hashes the text byte for byte, so even a changed space or line end in a script gives another
// checksum.
std::string migration_checksum(std::string_view sql) {
    return hex_lower_sha256(sql);
}

Status run_migrations(sqlite::Connection& conn, std::span<const Migration> list) {
    // Runs at each start, before the first read of the history; on a new file it creates the empty
    // table that the query below needs.
    TRY(
        conn.exec("CREATE TABLE IF NOT EXISTS schema_migrations (\n"
                  "    version INTEGER PRIMARY KEY NOT NULL,\n"
                  "    name TEXT NOT NULL,\n"
                  "    checksum TEXT NOT NULL,\n"
                  "    applied_at_ms INTEGER NOT NULL\n"
                  ")"));

    std::int64_t current = 0;
    {
        // MAX over an empty table is NULL, which COALESCE turns into 0, the value for a database
        // without any migration.
        auto stmt = TRY(conn.prepare("SELECT COALESCE(MAX(version), 0) FROM schema_migrations"));
        auto row = TRY(stmt.step());
        if (row) {
            auto v = TRY(stmt.int64(0));
            current = v;
        }
    }

    const auto latest = static_cast<std::int64_t>(list.size());
    // The scripts beyond the list are unknown here, so a database at version 21 is refused when
    // the list ends at 20, before any script runs.
    if (current > latest) return fail("Database schema {} is newer than supported schema {}.", current, latest);

    for (const auto& m : list) {
        // Stopping at the first later version relies on the list being in ascending order.
        if (static_cast<std::int64_t>(m.version) > current) break;
        auto stmt = TRY(conn.prepare("SELECT checksum FROM schema_migrations WHERE version = ?1"));
        stmt.bind(1, static_cast<std::int64_t>(m.version));
        auto row = TRY(stmt.step());
        // Stays false when the row is missing, so a hole in the history is refused like a changed
        // script. With version 5 recorded but no row for 3, the message names
        // 003_drop_pet_user_id.
        bool matches = false;
        if (row) {
            auto stored = TRY(stmt.text(0));
            matches = stored == migration_checksum(m.sql);
        }
        if (!matches) return fail("Migration checksum mismatch for {:03}_{}.", m.version, m.name);
    }

    bool pending = false;
    for (const auto& m : list) pending = pending || static_cast<std::int64_t>(m.version) > current;
    // An up-to-date database ends here, so ordinary starts make no backup.
    if (!pending) return {};

    // At version 0 no migration has been recorded, so there is no earlier schema to keep a copy
    // of. Otherwise a failed backup stops the upgrade before the first pending script.
    if (current > 0) {
        TRY(backup_before_upgrade(conn));
    }

    for (const auto& m : list) {
        // From version 18 this runs 19 and then 20. If 20 fails, 19 stays recorded and the next
        // start tries only 20, after making a new backup.
        if (static_cast<std::int64_t>(m.version) <= current) continue;
        TRY(apply_migration(conn, m));
    }
    return {};
}

}  // namespace tovalin
