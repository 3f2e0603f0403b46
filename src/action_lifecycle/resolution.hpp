#pragma once
// Where an attempt's playable comes from, decided before it is queued and again when its
// generation job starts: an installed clip, a pending cloud task of the record, a stored or
// listed playable ZIP, a cached local file, a known raw video URL, or a new cloud generation;
// and whether a catalog action may be taught to the pet at all. Nothing here changes anything.
#include <optional>
#include <string>
#include <string_view>

#include "action_lifecycle/records.hpp"
#include "core/result.hpp"
#include "local_clips/manifest.hpp"

namespace tovalin {

class App;

struct ResolvedActionSource {
    std::optional<std::string> source_url;  // the playable ZIP URL, else a raw video URL
    std::optional<std::string> task_id;     // the record's pending cloud task (force new off)
    ActionSource source = ActionSource::Cloud;
    bool operator==(const ResolvedActionSource&) const = default;
};

// The installed clip of the action, or none when its manifest is missing or unreadable;
// "Invalid action clip" for a key neither basic nor catalog, the pet id's error when it is no UUID.
Result<std::optional<LocalActionClip>> read_action_clip_manifest(App& app, std::string_view pet_id,
                                                                 std::string_view action_key);

// The stored raw URL of the action's row, else the pet list entry's `rawVideoUrl`, trimmed.
Result<std::optional<std::string>> lookup_action_raw_url(App& app, std::string_view pet_id,
                                                         std::string_view action_key);

// With force new: cloud at once, nothing looked at.
Result<ResolvedActionSource> resolve_action_source(App& app, std::string_view pet_id, std::string_view action_key,
                                                   bool force_new, const ActionRuntime& record);

// Passes a key that is not a catalog key; a catalog key passes through an installed clip, a raw
// URL, the account's cached catalog of the pet or an existing `pet_action` row.
Status ensure_catalog_action_known(App& app, std::string_view pet_id, std::string_view action_key);

}  // namespace tovalin
