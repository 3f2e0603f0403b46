#pragma once
// The clips a pet can play as the pages learn them: the playable clip directories on disk that
// the `pet_action` table records (a valid clip the table does not know yet is recorded on the
// way), one clip by key, and the raw videos lying in the pet directory.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "database/sqlite.hpp"
#include "media/manifest.hpp"

namespace tovalin {

class App;

struct LocalActionSource {
    std::string clip_key;
    std::string raw_path;
    std::optional<std::string> task_id;
};

Json local_action_clip_json(const LocalActionClip& clip);
Json local_action_source_json(const LocalActionSource& source);

Result<std::vector<LocalActionClip>> list_local_action_clips(App& app, std::string_view pet_id);
Result<std::optional<LocalActionClip>> get_local_action_clip(App& app, std::string_view pet_id,
                                                             std::string_view clip_key);
Result<std::vector<LocalActionSource>> list_local_action_sources(App& app, std::string_view pet_id);

}  // namespace tovalin
