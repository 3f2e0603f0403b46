#pragma once
// The network half of the pet library: the public pack syncs (content network, no account),
// the private list sync (web API, fenced by the account generation) and the library refresh
// that runs them one refresh at a time and syncs the result into the pet table.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "pet_library/library_items.hpp"
#include "pet_library/pet_list.hpp"

namespace tovalin {

class App;
struct ServiceOrigins;

using PetListSyncResult = std::expected<void, PetListSyncError>;

inline constexpr const char* kPetPackListVersion = "2.1.18";

// "{cdn}/assets/pet-packs/{free|premium}-2.1.18.json"
std::string pet_pack_list_url(const ServiceOrigins& origins, PublicPetPack pack);
// "{web api}/api/desktop/private-pets"
std::string private_pet_list_url(const ServiceOrigins& origins);

asio::awaitable<PetListSyncResult> sync_public_pet_pack(App& app, PublicPetPack pack);
asio::awaitable<PetListSyncResult> sync_private_pet_list(App& app);
// Stores the tagged list as the account's private list when `generation` is still current and
// the account is signed in; false (nothing stored) otherwise.
bool store_private_pet_list(App& app, std::uint64_t generation, std::vector<PetListEntry> entries);

// Published with the items of every refresh that replies with them (the start-up snapshot's pets).
struct PetsRefreshed {
    std::vector<PetLibraryItem> items;
};

// The library refresh: both packs concurrently, then the private list for a session that had a
// token, then the table sync. Never overlaps another refresh.
asio::awaitable<std::expected<std::vector<PetLibraryItem>, PetListSyncError>> refresh_pet_library(App& app);

}  // namespace tovalin
