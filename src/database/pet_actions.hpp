#pragma once
// The `pet_action` row functions every writer shares (callers hold the Database lock and pass
// the connection), and the start-up repair of stale `playable_path` values.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "database/sqlite.hpp"

namespace tovalin {

class Database;

Result<bool> pet_action_exists(sqlite::Connection& conn, std::string_view pet_id, std::string_view action_key);
// The trimmed raw URL of the action; none when there is no row or the URL is null or blank.
Result<std::optional<std::string>> select_action_raw_url(sqlite::Connection& conn, std::string_view pet_id,
                                                         std::string_view action_key);
// The same for the stored playable ZIP URL.
Result<std::optional<std::string>> select_action_playable_zip_url(sqlite::Connection& conn, std::string_view pet_id,
                                                                  std::string_view action_key);
// Creates the row with NULL sources, or only moves `updated_at_ms` of an existing one.
Status ensure_pet_action_row(sqlite::Connection& conn, std::string_view pet_id, std::string_view action_key);
// Sets or replaces each source given non-empty; never clears a stored one.
Status upsert_pet_action_sources(sqlite::Connection& conn, std::string_view pet_id, std::string_view action_key,
                                 const std::optional<std::string>& raw_url,
                                 const std::optional<std::string>& playable_path);
// Stores the trimmed URL, NULL when absent or blank; creates the row first when missing.
Status set_pet_action_playable_zip_url(sqlite::Connection& conn, std::string_view pet_id, std::string_view action_key,
                                       const std::optional<std::string>& url);

// True when the path is `<pet dir>/<valid clip key>/manifest.json` of a clip that passes every check.
bool is_valid_playable_manifest_path(const std::filesystem::path& path);
// Clears blank `playable_path` values and those that no longer name a valid clip, in one transaction.
Status repair_playable_paths(Database& db);

}  // namespace tovalin
