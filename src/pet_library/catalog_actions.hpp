#pragma once
// The catalog of a pet: the extra actions the maker's service can generate for it, fetched for
// the signed-in account and kept in memory per account generation and pet
// (CatalogActionsCache). A lookup always uses the current generation, so entries of an earlier
// account are never found again. The action runtime reads the cache with
// read_catalog_actions_entry.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "web_api/api_error.hpp"

namespace tovalin {

class App;

struct CatalogActionLabels {
    std::string zh;
    std::string en;
    bool operator==(const CatalogActionLabels&) const = default;
};

struct CatalogActionGeneration {
    std::string mode;
    std::optional<std::string> first_frame_pose;
    std::optional<std::string> last_frame_pose;
    std::optional<std::string> identity_reference;
    std::uint32_t duration_sec = 0;
    bool operator==(const CatalogActionGeneration&) const = default;
};

struct CatalogActionDefinition {
    std::string key;
    std::uint32_t credits = 0;
    CatalogActionLabels labels;
    CatalogActionGeneration generation;
    std::optional<Json> latest_task;  // kept as received, never interpreted
    bool operator==(const CatalogActionDefinition&) const = default;
};

struct CatalogActionsEntry {
    std::string pet_id;  // trimmed, otherwise as the page sent it
    std::uint64_t account_generation = 0;
    std::vector<CatalogActionDefinition> actions;
    std::int64_t fetched_at_ms = 0;
    bool operator==(const CatalogActionsEntry&) const = default;
};

// {"petId","accountGeneration","actions":[{"key","credits","labels":{"zh","en"},"generation":
// {"mode", poses when present, "durationSec"},"latestTask"}],"fetchedAtMs"}
Json catalog_actions_entry_json(const CatalogActionsEntry& entry);
// The "data" member of a catalog reply (CatalogListResponse): every member required unless
// optional, exact types, counts from 0 to 4294967295; unknown members ignored. Keys are not
// checked here.
JsonResult<std::vector<CatalogActionDefinition>> read_catalog_list_response(const Json& data);

// "{generation}:{pet id}"
std::string catalog_actions_key(std::uint64_t generation, std::string_view pet_id);

// Managed state. Its mutex is a leaf, held for one insert or one copy.
class CatalogActionsCache {
public:
    void store(CatalogActionsEntry entry);
    std::optional<CatalogActionsEntry> read(std::uint64_t generation, std::string_view pet_id) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, CatalogActionsEntry, std::less<>> m_entries;
};

// The registered cache (registered on first use when set-up has not done it).
CatalogActionsCache& catalog_actions_cache(App& app);

// A copy of the entry of that generation and pet id (used as given), or none.
std::optional<CatalogActionsEntry> read_catalog_actions_entry(App& app, std::uint64_t generation,
                                                              std::string_view pet_id);

// Asks the web API for the pet's catalog with the bearer token and stores the accepted answer.
// The error never carries a detail.
asio::awaitable<std::expected<CatalogActionsEntry, ActionApiError>> fetch_catalog_actions(App& app, std::string pet_id);
// The entry of the current account generation and the trimmed pet id, or none.
std::optional<CatalogActionsEntry> read_catalog_actions_cache(App& app, std::string_view pet_id);

}  // namespace tovalin
