/*
 * Holds the three in-memory pet lists, merges them into one and keeps the public packs' disk
 * copies. Each list sits in its own slot with its own mutex, and a store replaces the whole list,
 * so readers get the old or the new one and no mixture. Accessors return copies made under the
 * lock, which callers may change or move from freely. At start-up the disk files fill the public
 * slots; the private list has no file here and lives in memory alone.
 */
#include "pet_library/library_state.hpp"

#include <algorithm>
#include <unordered_set>

#include "app/app.hpp"
#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "pet_library/library_items.hpp"

namespace tovalin {

PetLibraryState::PetLibraryState() : m_origins(service_origins()) {}

void PetLibraryState::store_public(PublicPetPack pack, std::vector<PetListEntry> entries) {
    auto& slot = public_slot(pack);
    std::lock_guard lock(slot.mutex);
    // An empty list still fills the slot, so a pack that was read as empty differs from one never
    // stored. caches_empty treats the two alike.
    slot.index = index_pet_list_by_id(std::move(entries));
}

void PetLibraryState::store_private(std::vector<PetListEntry> entries) {
    std::lock_guard lock(m_private.mutex);
    m_private.index = index_pet_list_by_id(std::move(entries));
}

void PetLibraryState::clear_private() {
    // Declared before the lock on purpose: locals are destroyed in reverse order, so the old
    // entries are freed after the mutex is released and readers do not wait for that.
    std::optional<PetListIndex> dropped;
    std::lock_guard lock(m_private.mutex);
    dropped.swap(m_private.index);
}

std::vector<PetListEntry> PetLibraryState::public_list(PublicPetPack pack) const {
    const auto& slot = public_slot(pack);
    std::lock_guard lock(slot.mutex);
    return slot.index ? slot.index->to_list() : std::vector<PetListEntry>{};
}

std::vector<PetListEntry> PetLibraryState::private_list() const {
    std::lock_guard lock(m_private.mutex);
    return m_private.index ? m_private.index->to_list() : std::vector<PetListEntry>{};
}

bool PetLibraryState::caches_empty() const {
    // The slots are locked one after another, not together, so the answer is no snapshot across
    // lists while another thread is storing.
    for (const Slot* slot : {&m_free, &m_premium, &m_private}) {
        std::lock_guard lock(slot->mutex);
        if (slot->index && slot->index->has_entries()) return false;
    }
    return true;
}

ServiceOrigins PetLibraryState::origins() const {
    // The origins have a mutex of their own and are returned by value, so a sync keeps working
    // with one consistent set even if set_origins runs meanwhile.
    std::lock_guard lock(m_wiring_mutex);
    return m_origins;
}

void PetLibraryState::set_origins(ServiceOrigins origins) {
    std::lock_guard lock(m_wiring_mutex);
    m_origins = std::move(origins);
}

LibrarySessionPort& library_session(const App& app) {
    return app.port<LibrarySessionPort>();
}

PetLibraryState& pet_library(App& app) {
    if (auto* state = app.try_state<PetLibraryState>()) return *state;
    return app.manage(std::make_unique<PetLibraryState>());
}

void clear_private_pet_list_cache(App& app) {
    pet_library(app).clear_private();
}

bool pet_list_caches_empty(App& app) {
    return pet_library(app).caches_empty();
}

std::vector<PetListEntry> merged_pet_list(App& app) {
    auto& state = pet_library(app);
    std::vector<PetListEntry> merged = state.public_list(PublicPetPack::free);
    // Maps an id to its index in the merged vector. Entries are never removed or reordered after
    // being placed, so the indexes stay valid.
    std::unordered_map<std::string, std::size_t> place;
    {
        std::vector<PetListEntry> firsts;
        firsts.reserve(merged.size());
        // emplace refuses an id already present, so a repeated entry is skipped and its index is
        // not used up. The map copies the id before the entry is moved from.
        for (auto& e : merged)
            if (place.emplace(e.id, firsts.size()).second) firsts.push_back(std::move(e));
        merged = std::move(firsts);
    }
    for (auto& e : state.public_list(PublicPetPack::premium)) {
        if (place.emplace(e.id, merged.size()).second) merged.push_back(std::move(e));
    }
    for (auto& e : state.private_list()) {
        auto [it, added] = place.emplace(e.id, merged.size());
        if (added) {
            merged.push_back(std::move(e));
        } else {
            // Replacing in place keeps the pet's position. With free [a, b], premium [b, c] and
            // private [b, d] the result is a, the private b, c, d.
            merged[it->second] = std::move(e);
        }
    }
    return merged;
}

bool pet_is_listed(App& app, std::string_view pet_id) {
    // Builds the full merged list for one lookup, so a caller testing many ids does better to
    // merge once.
    auto merged = merged_pet_list(app);
    return std::any_of(merged.begin(), merged.end(), [&](const PetListEntry& e) { return e.id == pet_id; });
}

Result<std::filesystem::path> public_pet_list_cache_path(const App& app, PublicPetPack pack) {
    auto dir = app.data_dir();
    if (!dir) return fail("no application data directory");
    return *dir / std::string(pack_cache_file_name(pack));
}

std::optional<std::vector<PetListEntry>> read_pet_list_cache_file(const App& app, PublicPetPack pack) {
    auto path = public_pet_list_cache_path(app, pack);
    if (!path) return std::nullopt;
    auto text = read_file(*path);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    auto entries = read_pet_list_text(*text);
    if (!entries) return std::nullopt;
    // The pack tag is set after parsing, just as for a downloaded list, so both sources give
    // entries marked the same way.
    tag_public_pet_list_entries(*entries, pack);
    return std::move(*entries);
}

void write_pet_list_cache_file(const App& app, PublicPetPack pack, const std::vector<PetListEntry>& entries) {
    auto path = public_pet_list_cache_path(app, pack);
    if (!path) return;
    std::error_code ec;
    // The error code overload keeps a failure from throwing; the write is tried anyway and its
    // result is dropped too.
    std::filesystem::create_directories(path->parent_path(), ec);
    (void)write_file_atomic(*path, pet_list_cache_text(entries));
}

bool load_public_pet_list_caches(App& app) {
    bool hydrated = false;
    for (auto pack : {PublicPetPack::free, PublicPetPack::premium}) {
        auto entries = read_pet_list_cache_file(app, pack);
        // A pack without a usable file is skipped and its slot left as it was. A file holding an
        // empty list is stored but does not count as hydrated.
        if (!entries) continue;
        hydrated = hydrated || !entries->empty();
        pet_library(app).store_public(pack, std::move(*entries));
    }
    return hydrated;
}

}  // namespace tovalin
