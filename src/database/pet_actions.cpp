/*
 * Keeps the pet_action rows, one per pet and action key, that record where a clip comes from and
 * where its playable copy lies. Writers validate the action key before touching a row and stamp
 * updated_at_ms, while readers bind whatever key they are given and treat an unknown one as no
 * row. A stored playable_path is not believed on its own: the playable query and the start-up
 * repair both pass it through the same path check. Apart from the repair, the functions open no
 * transaction, so a caller that needs several calls to stand or fall together must supply one.
 */
#include "database/pet_actions.hpp"

#include <tuple>
#include <vector>

#include "core/try.hpp"
#include "core/utf8.hpp"
#include "database/database.hpp"
#include "media/clip_keys.hpp"
#include "media/manifest.hpp"

namespace tovalin {

namespace {

// Called by each writer before its first statement, so a rejected key leaves the table unchanged.
Status check_action_key(std::string_view key) {
    if (!is_valid_clip_key(key)) return fail("Invalid action key: {}", key);
    return {};
}

}  // namespace

Result<bool> pet_action_exists(sqlite::Connection& conn, std::string_view pet_id, std::string_view action_key) {
    auto stmt = TRY(conn.prepare("SELECT 1 FROM pet_action WHERE pet_id = ?1 AND action_key = ?2"));
    stmt.bind(1, pet_id).bind(2, action_key);
    return stmt.step();
}

// False covers three cases: no row, a NULL path, and a path whose clip does not pass the manifest
// check at this moment. A failed query is an error, not false.
Result<bool> select_action_playable_path(sqlite::Connection& conn, std::string_view pet_id, std::string_view clip_key) {
    auto q = TRY(conn.prepare("SELECT playable_path FROM pet_action WHERE pet_id = ?1 AND action_key = ?2"));
    q.bind(1, pet_id).bind(2, clip_key);
    auto row = TRY(q.step());
    if (!row) return false;
    auto path = TRY(q.opt_text(0));
    return path.has_value() && is_valid_playable_manifest_path(*path);
}

namespace {
// The statement passed in must select one text column and use ?1 for the pet and ?2 for the action
// key. Anything stored there other than text or NULL comes back as an error.
Result<std::optional<std::string>> select_trimmed_text(sqlite::Connection& conn, const char* sql,
                                                       std::string_view pet_id, std::string_view action_key) {
    auto stmt = TRY(conn.prepare(sql));
    stmt.bind(1, pet_id).bind(2, action_key);
    auto row = TRY(stmt.step());
    // Success with an empty optional: callers cannot tell a missing row from a NULL or blank
    // column, but they can tell both from a database failure.
    if (!row) return std::optional<std::string>{};
    auto raw = TRY(stmt.opt_text(0));
    if (!raw) return std::optional<std::string>{};
    return non_blank_trimmed(*raw);
}
}  // namespace

Result<std::optional<std::string>> select_action_raw_url(sqlite::Connection& conn, std::string_view pet_id,
                                                         std::string_view action_key) {
    return select_trimmed_text(conn, "SELECT raw_url FROM pet_action WHERE pet_id = ?1 AND action_key = ?2", pet_id,
                               action_key);
}

Result<std::optional<std::string>> select_action_playable_zip_url(sqlite::Connection& conn, std::string_view pet_id,
                                                                  std::string_view action_key) {
    return select_trimmed_text(conn, "SELECT playable_zip_url FROM pet_action WHERE pet_id = ?1 AND action_key = ?2",
                               pet_id, action_key);
}

Status ensure_pet_action_row(sqlite::Connection& conn, std::string_view pet_id, std::string_view action_key) {
    TRY(check_action_key(action_key));
    // ?3 fills both timestamps, so a new row starts with them equal. On conflict the update names
    // updated_at_ms alone, which keeps created_at_ms and the stored sources.
    auto stmt = TRY(conn.prepare(
        "INSERT INTO pet_action (pet_id, action_key, raw_url, playable_path, created_at_ms, updated_at_ms) "
        "VALUES (?1, ?2, NULL, NULL, ?3, ?3) "
        "ON CONFLICT(pet_id, action_key) DO UPDATE SET updated_at_ms = excluded.updated_at_ms"));
    stmt.bind(1, pet_id).bind(2, action_key).bind(3, now_ms());
    return stmt.run();
}

// Merges in two steps: reads the stored pair, then writes back a complete pair. Another write
// between the two would be overwritten with the older values, so the caller's lock must span the
// whole call.
Status upsert_pet_action_sources(sqlite::Connection& conn, std::string_view pet_id, std::string_view action_key,
                                 const std::optional<std::string>& raw_url,
                                 const std::optional<std::string>& playable_path) {
    TRY(check_action_key(action_key));
    std::optional<std::string> stored_raw, stored_playable;
    {
        // The inner block finalizes this SELECT before the write below is prepared. Without a row
        // both stored values stay empty and the insert writes NULL for any source not given.
        auto stmt =
            TRY(conn.prepare("SELECT raw_url, playable_path FROM pet_action WHERE pet_id = ?1 AND action_key = ?2"));
        stmt.bind(1, pet_id).bind(2, action_key);
        auto row = TRY(stmt.step());
        if (row) {
            auto r = TRY(stmt.opt_text(0));
            auto p = TRY(stmt.opt_text(1));
            stored_raw = std::move(r);
            stored_playable = std::move(p);
        }
    }
    // With "a" and "b" stored, a call giving an empty raw URL and the path "c" writes "a" and "c".
    // The conflict clause below replaces both columns, so the stored value has to be carried over
    // here to survive.
    auto chosen_raw = raw_url && !raw_url->empty() ? raw_url : stored_raw;
    auto chosen_playable = playable_path && !playable_path->empty() ? playable_path : stored_playable;
    auto stmt = TRY(conn.prepare(
        "INSERT INTO pet_action (pet_id, action_key, raw_url, playable_path, created_at_ms, updated_at_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?5) "
        "ON CONFLICT(pet_id, action_key) DO UPDATE SET "
        "raw_url = excluded.raw_url, playable_path = excluded.playable_path, updated_at_ms = excluded.updated_at_ms"));
    stmt.bind(1, pet_id).bind(2, action_key).bind(3, chosen_raw).bind(4, chosen_playable).bind(5, now_ms());
    return stmt.run();
}

Status set_pet_action_playable_zip_url(sqlite::Connection& conn, std::string_view pet_id, std::string_view action_key,
                                       const std::optional<std::string>& url) {
    TRY(check_action_key(action_key));
    // An UPDATE that matches no row still succeeds, so without this step the URL for a new action
    // would be lost silently.
    TRY(ensure_pet_action_row(conn, pet_id, action_key));
    // An absent or blank URL binds NULL and so erases the stored one, unlike the upsert above,
    // which keeps it.
    auto value = url ? non_blank_trimmed(*url) : std::nullopt;
    auto stmt =
        TRY(conn.prepare("UPDATE pet_action SET playable_zip_url = ?3, updated_at_ms = ?4 "
                         "WHERE pet_id = ?1 AND action_key = ?2"));
    stmt.bind(1, pet_id).bind(2, action_key).bind(3, value).bind(4, now_ms());
    return stmt.run();
}

// Works backwards from the file name: a/b/c/manifest.json gives clip directory a/b/c, pet
// directory a/b and clip key c. The cheap checks on the path's shape come first, and the manifest
// check runs last.
bool is_valid_playable_manifest_path(const std::filesystem::path& path) {
    auto name = path.filename().string();
    if (name != kManifestFileName) return false;
    auto clip_dir = path.parent_path();
    if (clip_dir.empty()) return false;
    auto pet_directory = clip_dir.parent_path();
    // c/manifest.json has no pet directory, so the parent is empty. /manifest.json has the root as
    // clip directory, and the root's parent is the root itself, which the comparison catches.
    if (pet_directory.empty() || pet_directory == clip_dir) return false;
    auto clip_key = clip_dir.filename().string();
    if (!is_valid_utf8(clip_key) || !is_valid_clip_key(clip_key)) return false;
    return has_valid_clip_manifest(pet_directory, clip_key).has_value();
}

Status repair_playable_paths(Database& db) {
    return db.with_connection([](sqlite::Connection& conn) -> Status {
        // One transaction around both passes: if any step fails, the paths already cleared are
        // restored.
        return sqlite::transaction(conn, [&]() -> Status {
            // SQLite's trim strips spaces only. A value made of tabs survives this statement and
            // is cleared by the path check in the loop below.
            TRY(conn.exec(
                "UPDATE pet_action SET playable_path = NULL WHERE playable_path IS NOT NULL AND trim(playable_path) = "
                "''"));
            // Rows are gathered first and updated afterwards, because SQLite does not define what
            // a running SELECT returns once the table it walks is modified.
            std::vector<std::tuple<std::string, std::string, std::string>> rows;
            {
                auto stmt = TRY(conn.prepare(
                    "SELECT pet_id, action_key, playable_path FROM pet_action WHERE playable_path IS NOT NULL"));
                for (;;) {
                    auto row = TRY(stmt.step());
                    if (!row) break;
                    // These reads are strict: a value that is not valid UTF-8 text ends the repair
                    // with an error and rolls it back.
                    auto pet = TRY(stmt.text(0));
                    auto key = TRY(stmt.text(1));
                    auto path = TRY(stmt.text(2));
                    rows.emplace_back(std::move(pet), std::move(key), std::move(path));
                }
            }
            for (const auto& [pet, key, path] : rows) {
                // Valid rows are not written at all. For the others just the path is cleared; the
                // URLs and updated_at_ms stay as they were.
                if (is_valid_playable_manifest_path(path)) continue;
                auto stmt = TRY(
                    conn.prepare("UPDATE pet_action SET playable_path = NULL WHERE pet_id = ?1 AND action_key = ?2"));
                stmt.bind(1, pet).bind(2, key);
                TRY(stmt.run());
            }
            return {};
        });
    });
}

}  // namespace tovalin
