/*
 * Copies what the merged pet list says into the rows of pets that already exist locally, then
 * builds the library items for the pages. sync_pet_list_into_db pairs local ids with list entries
 * and runs update_pet_from_list_entry for each pair inside one transaction; that step rewrites the
 * pet row and then adds missing action rows. hydrate_pet_library tries the sync first, logs a
 * failure, and builds its items from the caches either way. Functions that take a
 * sqlite::Connection run under the database lock their caller already holds.
 */
#include "pet_library/table_sync.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "app/app.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "database/database.hpp"
#include "database/pet_actions.hpp"
#include "media/clip_keys.hpp"
#include "pet_library/desktop_config.hpp"
#include "pet_library/library_state.hpp"

namespace tovalin {

namespace {

constexpr std::string_view kPetListPrefix = "[tovalin-pet-list] ";

}  // namespace

Result<std::vector<std::string>> list_all_pet_ids(Database& db) {
    return db.with_connection([](sqlite::Connection& conn) -> Result<std::vector<std::string>> {
        // The second sort key makes the order stable when several pets share one created_at.
        auto stmt = TRY(conn.prepare("SELECT id FROM pet ORDER BY created_at DESC, id ASC"));
        return stmt.texts(0);
    });
}

Result<bool> pet_exists_locally(sqlite::Connection& conn, std::string_view pet_id) {
    auto stmt = TRY(conn.prepare("SELECT 1 FROM pet WHERE id = ?1"));
    stmt.bind(1, pet_id);
    // The row's content does not matter: step() tells whether there was a row at all.
    return stmt.step();
}

Status sync_list_actions_into_pet_action(sqlite::Connection& conn, std::string_view pet_id,
                                         const std::vector<DesktopPetListAction>& actions) {
    for (const auto& action : actions) {
        // The key and the URLs below are trimmed views into `action`, so they last only as long as
        // the list entry; the URLs are copied into strings for the database calls.
        auto key = trim_unicode_whitespace(action.action_key);
        if (!is_valid_clip_key(key)) continue;
        auto exists = TRY(pet_action_exists(conn, pet_id, key));
        // A known action is skipped whole, so a changed URL in the list does not reach its row.
        if (exists) continue;
        auto raw = trim_unicode_whitespace(action.raw_video_url);
        auto zip = action.playable_zip_url ? trim_unicode_whitespace(*action.playable_zip_url) : std::string_view();
        // A raw video URL creates the row with its source. With only a ZIP URL a bare row is made
        // first, so that the URL set below has a row to land in. With neither, no row is made: a
        // raw URL of "  " and no ZIP leaves the table as it was.
        if (!raw.empty()) {
            TRY(upsert_pet_action_sources(conn, pet_id, key, std::string(raw), std::nullopt));
        } else if (!zip.empty()) {
            TRY(ensure_pet_action_row(conn, pet_id, key));
        } else {
            continue;
        }
        if (!zip.empty()) {
            TRY(set_pet_action_playable_zip_url(conn, pet_id, key, std::string(zip)));
        }
    }
    return {};
}

Status update_pet_from_list_entry(sqlite::Connection& conn, std::string_view pet_id, const PetListEntry& entry) {
    // One timestamp is taken up front and written as updated_at even when no other column changes.
    std::int64_t now = now_ms();
    std::optional<std::string> config_text;
    std::string current_name;
    {
        auto read = TRY(conn.prepare("SELECT pet_config, name FROM pet WHERE id = ?1"));
        read.bind(1, pet_id);
        auto row = TRY(read.step());
        if (row) {
            auto config = TRY(read.opt_text(0));
            auto name = TRY(read.opt_text(1));
            config_text = std::move(config);
            current_name = name.value_or("");
        }
    }
    // The list supplies the poses, the source and the package version. The manifest path, avatar
    // path and install error come from the local install, so they are carried over from the stored
    // config.
    PetDesktopConfig current = read_pet_desktop_config(config_text);
    PetDesktopConfig config;
    config.poses = entry.poses;
    config.source = "pet-list";
    config.package_version = list_actions_package_version(entry.actions);
    config.manifest_path = current.manifest_path;
    config.avatar_path = current.avatar_path;
    config.install_error = current.install_error;
    // The merge starts from the stored text, not from the parsed `current`. If it refuses, the
    // function returns before it has written anything for this pet, and the error ends the
    // caller's transaction.
    auto merged = merge_pet_desktop_config(config_text, config);
    if (!merged) {
        debug_log(kPetListPrefix, fmt::format("pet_config of pet {} blocks the list sync: {}", pet_id, merged.error()));
        return std::unexpected(merged.error());
    }

    // A stored name wins over the listed one, so a rename by the user survives the sync. Stored "
    // Milo " is written back as "Milo"; only a blank or missing name takes the list's display
    // name.
    auto trimmed_name = trim_unicode_whitespace(current_name);
    std::string name = trimmed_name.empty() ? list_entry_display_name(entry) : std::string(trimmed_name);

    // "sit_idle" is preferred wherever it stands in the list; otherwise the first action with an
    // accepted key is taken. If none fits, the value stays empty, and as its column has no
    // COALESCE the stored default is replaced too.
    std::optional<std::string> default_action;
    if (std::any_of(entry.actions.begin(), entry.actions.end(),
                    [](const auto& a) { return a.action_key == "sit_idle"; })) {
        default_action = "sit_idle";
    } else {
        for (const auto& a : entry.actions) {
            if (is_pet_list_action_key(a.action_key)) {
                default_action = a.action_key;
                break;
            }
        }
    }
    // A blank URL counts as absent, so COALESCE in the update keeps the avatar URL already stored.
    std::optional<std::string> avatar;
    if (entry.avatar_url && !trim_unicode_whitespace(*entry.avatar_url).empty()) avatar = entry.avatar_url;

    auto write = TRY(conn.prepare(
        "UPDATE pet SET name = ?2, species = ?3, breed = ?4, sex = ?5, avatar_url = COALESCE(?6, avatar_url), "
        "default_action_id = ?7, pet_config = ?8, updated_at = ?9 WHERE id = ?1"));
    write.bind(1, pet_id)
        .bind(2, name)
        .bind(3, entry.species)
        .bind(4, entry.breed)
        .bind(5, entry.sex)
        .bind(6, avatar)
        .bind(7, default_action)
        .bind(8, *merged)
        .bind(9, now);
    TRY(write.run());
    return sync_list_actions_into_pet_action(conn, pet_id, entry.actions);
}

Status sync_pet_list_into_db(App& app) {
    auto& db = database_state(app);
    auto ids = TRY(list_all_pet_ids(db));

    // The caches are read before the database lock is taken, never under it.
    auto index = index_pet_list_by_id(merged_pet_list(app));
    // The entry pointers come from a lookup in `index`, which must stay alive and unchanged until
    // the transaction below has finished.
    std::vector<std::pair<std::string, const PetListEntry*>> pairs;
    for (const auto& id : ids)
        if (const auto* entry = find_pet_list_entry(index, id)) pairs.emplace_back(id, entry);
    if (pairs.empty()) return {};

    return db.with_connection([&](sqlite::Connection& conn) -> Status {
        return sqlite::transaction(conn, [&]() -> Status {
            for (const auto& [id, entry] : pairs) TRY(update_pet_from_list_entry(conn, id, *entry));
            return {};
        });
    });
}

std::vector<PetLibraryItem> hydrate_pet_library(App& app, bool public_lists_loaded) {
    if (!public_lists_loaded) {
        // With empty caches there is nothing to copy, so the sync is not even tried.
        if (!pet_list_caches_empty(app)) {
            if (auto synced = sync_pet_list_into_db(app); !synced)
                debug_log(kPetListPrefix, "pet table sync failed: " + synced.error());
        }
        return desktop_pet_list_from_cache(app);
    }
    if (auto synced = sync_pet_list_into_db(app); !synced)
        debug_log(kPetListPrefix, "pet table sync failed: " + synced.error());
    auto items = desktop_pet_list_from_cache(app);

    auto ids = list_all_pet_ids(database_state(app));
    // Without local ids, or when reading them fails, the cached items are returned with no actions
    // added.
    if (!ids || ids->empty()) return items;
    std::unordered_map<std::string, PetListEntry> by_id;
    for (auto& entry : merged_pet_list(app)) {
        // The id is copied out first because the entry that holds it is moved in the same call. If
        // an id occurs twice, the later entry replaces the earlier one.
        std::string id = entry.id;
        by_id.insert_or_assign(std::move(id), std::move(entry));
    }
    // The set holds views into the strings of `ids`, so `ids` must not change while it is in use.
    std::unordered_set<std::string_view> local(ids->begin(), ids->end());
    for (auto& item : items) {
        if (!local.contains(item.id)) continue;
        auto it = by_id.find(item.id);
        if (it == by_id.end()) continue;
        for (const auto& action : it->second.actions) {
            if (!is_valid_clip_key(action.action_key)) continue;
            // An action the item already has keeps its own data; only missing keys are appended.
            bool present = std::any_of(item.actions.begin(), item.actions.end(),
                                       [&](const auto& a) { return a.action_key == action.action_key; });
            if (present) continue;
            item.actions.push_back(action);
            // The id list is checked on its own, since it may already name an action whose data
            // was missing.
            if (std::find(item.action_ids.begin(), item.action_ids.end(), action.action_key) == item.action_ids.end())
                item.action_ids.push_back(action.action_key);
        }
    }
    return items;
}

}  // namespace tovalin
