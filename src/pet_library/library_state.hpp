#pragma once
// The pet library's managed state: the three pet list caches (free pack, premium pack, the
// account's private pets), the refresh gate and the service origins the syncs use. Also the disk cache files of the two
// public packs and the merged list.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/async_gate.hpp"
#include "core/result.hpp"
#include "pet_library/pet_list.hpp"
#include "pet_library/session_port.hpp"
#include "web_api/service_origins.hpp"

namespace tovalin {

class App;
struct PetLibraryItem;

class PetLibraryState {
public:
    PetLibraryState();

    void store_public(PublicPetPack pack, std::vector<PetListEntry> entries);
    void store_private(std::vector<PetListEntry> entries);
    void clear_private();
    // The cache's list in order; empty when never filled.
    std::vector<PetListEntry> public_list(PublicPetPack pack) const;
    std::vector<PetListEntry> private_list() const;
    bool caches_empty() const;

    AsyncGate& refresh_gate() { return m_refresh_gate; }

    ServiceOrigins origins() const;
    void set_origins(ServiceOrigins origins);

private:
    struct Slot {
        mutable std::mutex mutex;
        std::optional<PetListIndex> index;
    };
    Slot& public_slot(PublicPetPack pack) { return pack == PublicPetPack::free ? m_free : m_premium; }
    const Slot& public_slot(PublicPetPack pack) const { return pack == PublicPetPack::free ? m_free : m_premium; }

    Slot m_free;
    Slot m_premium;
    Slot m_private;
    AsyncGate m_refresh_gate;
    mutable std::mutex m_wiring_mutex;
    ServiceOrigins m_origins;
};

// The App's library state, registered on first use (so every App starts with empty caches).
PetLibraryState& pet_library(App& app);

// Empties the private list cache; the account session calls it whenever the account changes.
void clear_private_pet_list_cache(App& app);
bool pet_list_caches_empty(App& app);

// Free pack entries, then premium entries with new ids (first wins), then the private entries
// overlaid by id (last wins, first place kept).
std::vector<PetListEntry> merged_pet_list(App& app);

// True when the merged list holds an entry whose id is exactly `pet_id` (select_pet's "listed").
bool pet_is_listed(App& app, std::string_view pet_id);

// `<data dir>/public-pets-cache.json` or `…/public-pets-premium-pack-cache.json`.
Result<std::filesystem::path> public_pet_list_cache_path(const App& app, PublicPetPack pack);
// The pack's cached list, tagged for the pack; none when missing, unreadable or rejected.
std::optional<std::vector<PetListEntry>> read_pet_list_cache_file(const App& app, PublicPetPack pack);
// Replaces the pack's cache file atomically; failures are ignored (the memory cache still moves).
void write_pet_list_cache_file(const App& app, PublicPetPack pack, const std::vector<PetListEntry>& entries);

// Start-up: fills both public caches from their files; true ("hydrated") when at least one of
// the lists read holds an entry.
bool load_public_pet_list_caches(App& app);

}  // namespace tovalin
