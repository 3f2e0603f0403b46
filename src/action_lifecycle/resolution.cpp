/*
 * Finds out, by reading alone, what is already known of an action: its installed clip, its raw
 * video URL, the source a new attempt should use, and whether a catalog action belongs to the pet.
 * The lookups run in a fixed order and stop at the first hit, with the database row asked before
 * the merged pet list. Some failures end a lookup with an error while others count as nothing
 * found, so the order and the handling of each step both matter.
 */
#include "action_lifecycle/resolution.hpp"

#include <algorithm>

#include "action_lifecycle/ports.hpp"
#include "app/app.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "database/database.hpp"
#include "database/pet_actions.hpp"
#include "local_clips/clip_keys.hpp"
#include "local_clips/sources.hpp"
#include "pet_library/catalog_actions.hpp"
#include "pet_library/library_state.hpp"
#include "pet_library/pet_list.hpp"
#include "pet_library/pet_storage.hpp"

namespace tovalin {
namespace {

// The pet list entry's first action whose trimmed key is the key.
std::optional<DesktopPetListAction> listed_action(App& app, std::string_view pet_id, std::string_view action_key) {
    auto index = index_pet_list_by_id(merged_pet_list(app));
    const PetListEntry* entry = find_pet_list_entry(index, pet_id);
    if (!entry) return std::nullopt;
    // The listed key is trimmed but the argument is not, so callers must pass a key without
    // surrounding whitespace.
    auto it = std::find_if(entry->actions.begin(), entry->actions.end(), [&](const DesktopPetListAction& action) {
        return trim_unicode_whitespace(action.action_key) == action_key;
    });
    if (it == entry->actions.end()) return std::nullopt;
    // Returned by value, since the entry was found through an index that ends with this function.
    return *it;
}

}  // namespace

Result<std::optional<LocalActionClip>> read_action_clip_manifest(App& app, std::string_view pet_id,
                                                                 std::string_view action_key) {
    // Checked before the key becomes part of a path below.
    if (!is_valid_clip_key(action_key)) return fail("Invalid action clip");
    // Called for its error alone; the canonical form is not used.
    TRY(canonical_pet_id(pet_id));
    auto dir = TRY(pet_dir(app, pet_id));
    auto clip = read_clip_manifest(dir, dir / std::string(action_key), action_key);
    // No clip is a success with an empty value, so callers can tell it from a failed lookup.
    if (!clip) return std::optional<LocalActionClip>{};
    return std::optional<LocalActionClip>{std::move(*clip)};
}

Result<std::optional<std::string>> lookup_action_raw_url(App& app, std::string_view pet_id,
                                                         std::string_view action_key) {
    if (!is_valid_clip_key(action_key)) return fail("Invalid action key: {}", action_key);
    auto stored = TRY(database_state(app).with_connection(
        [&](sqlite::Connection& conn) { return select_action_raw_url(conn, pet_id, action_key); }));
    // A stored URL wins and spares building the merged pet list.
    if (stored) return stored;
    auto listed = listed_action(app, pet_id, action_key);
    if (!listed) return std::optional<std::string>{};
    return non_blank_trimmed(listed->raw_video_url);
}

Result<ResolvedActionSource> resolve_action_source(App& app, std::string_view pet_id, std::string_view action_key,
                                                   bool force_new, const ActionRuntime& record) {
    ResolvedActionSource out;
    // The result still has its defaults here: cloud, with no URL and no task.
    if (force_new) return out;
    // A pending task rules out the ZIP and raw URL lookups. With task t1 and no cached file the
    // result is Cloud with t1 and no URL.
    if (record.task_id) {
        out.task_id = record.task_id;
    } else {
        if (!is_valid_clip_key(action_key)) return fail("Invalid action key: {}", action_key);
        auto stored_zip = TRY(database_state(app).with_connection(
            [&](sqlite::Connection& conn) { return select_action_playable_zip_url(conn, pet_id, action_key); }));
        // A ZIP ends the search before the file cache is looked at.
        if (stored_zip) return ResolvedActionSource{std::move(stored_zip), std::nullopt, ActionSource::PlayableZip};
        if (auto listed = listed_action(app, pet_id, action_key); listed && listed->playable_zip_url) {
            if (auto zip = non_blank_trimmed(*listed->playable_zip_url))
                return ResolvedActionSource{std::move(zip), std::nullopt, ActionSource::PlayableZip};
        }
        // A failed lookup leaves the URL empty and the search goes on, unlike the ZIP query above,
        // whose error is returned.
        if (auto raw = lookup_action_raw_url(app, pet_id, action_key)) out.source_url = std::move(*raw);
    }
    // A pet id that does not pass skips the cache and does not fail the call.
    if (canonical_pet_id(pet_id)) {
        if (auto dir = pet_dir(app, pet_id);
            dir && find_cached_action_source(*dir, action_key, out.task_id, out.source_url)) {
            // The task id or URL found above stays in the result beside the local file.
            out.source = ActionSource::LocalFile;
            return out;
        }
    }
    out.source = out.source_url ? ActionSource::RawUrl : ActionSource::Cloud;
    return out;
}

// Each check below is enough alone to pass. A failed manifest read or row query is returned as an
// error, while a failed URL lookup moves on to the next check.
Status ensure_catalog_action_known(App& app, std::string_view pet_id, std::string_view action_key) {
    if (!is_catalog_action_key(action_key)) return {};
    if (TRY(read_action_clip_manifest(app, pet_id, action_key))) return {};
    if (auto raw = lookup_action_raw_url(app, pet_id, action_key); raw && *raw) return {};
    auto generation = action_lifecycle_ports(app).account->account_generation();
    if (auto entry = read_catalog_actions_entry(app, generation, pet_id)) {
        if (std::any_of(entry->actions.begin(), entry->actions.end(),
                        [&](const auto& action) { return action.key == action_key; }))
            return {};
    }
    auto exists = TRY(database_state(app).with_connection(
        [&](sqlite::Connection& conn) { return pet_action_exists(conn, pet_id, action_key); }));
    if (exists) return {};
    return fail("Action \"{}\" is not in the server catalog for this pet.", action_key);
}

}  // namespace tovalin
