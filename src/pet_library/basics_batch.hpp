#pragma once
// The adoption basics batch: the record of a new pet learning the basic clips it lacks (which
// keys, the key in progress, each key's result, the run's state), kept as one JSON text per pet
// in `app_state`, and the two page commands that read and replace it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/result.hpp"
#include "database/sqlite.hpp"

namespace tovalin {

class App;

enum class AdoptionBasicsItemResult { pending, done, failed, skipped_no_video };
enum class AdoptionBasicsBatchStatus { active, complete, failed };

struct AdoptionBasicsBatch {
    std::string batch_id;
    std::string pet_id;
    std::vector<std::string> clip_keys;
    std::optional<std::string> current_clip_key;
    std::map<std::string, AdoptionBasicsItemResult> item_results;
    AdoptionBasicsBatchStatus status = AdoptionBasicsBatchStatus::active;
    std::int64_t created_at_ms = 0;
    bool operator==(const AdoptionBasicsBatch&) const = default;
};

inline constexpr std::string_view kBasicsBatchKeyPrefix = "adoption-basics-batch:";
inline constexpr std::string_view kInvalidPetIdText = "Invalid pet id";

// The reading rules: unknown members ignored; a missing required member, a wrong JSON type, an
// unknown result or status string, or a createdAtMs outside the signed 64-bit range fails.
JsonResult<AdoptionBasicsBatch> read_adoption_basics_batch(const Json& value);
// Members in record order; "currentClipKey" null when none.
Json adoption_basics_batch_json(const AdoptionBasicsBatch& batch);

// The pet id as a batch key: trimmed, and a UUID in one of its text forms ("Invalid pet id").
// The trimmed text is returned as written, never re-formatted.
Result<std::string> basics_batch_pet_id(std::string_view pet_id);

// The stored batch of the pet (the key built from `pet_id` as given), none, or the database's
// or the JSON reader's text. The caller holds the database lock.
Result<std::optional<AdoptionBasicsBatch>> load_adoption_basics_batch(sqlite::Connection& conn,
                                                                      std::string_view pet_id);
// Replaces the pet's batch; keyed by the batch's trimmed `petId`, the JSON text kept as sent.
Status save_adoption_basics_batch_row(sqlite::Connection& conn, const AdoptionBasicsBatch& batch);

// The commands: the stored batch as JSON (null when none); the save replies nothing.
Result<Json> get_adoption_basics_batch(App& app, std::string_view pet_id);
Status save_adoption_basics_batch(App& app, const AdoptionBasicsBatch& batch);

}  // namespace tovalin
