#pragma once
// Library items: the pets of the merged list as the library pages show them, their names, and
// their compact JSON form (also the start-up snapshot's pets).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "pet_library/pet_list.hpp"

namespace tovalin {

class App;

struct PetLibraryItem {
    std::string id;
    std::string name;
    std::string species;
    std::optional<std::string> breed;
    std::optional<std::string> sex;
    bool is_private = false;
    bool playable = false;
    std::optional<std::string> avatar_url;
    std::int64_t created_at_ms = 0;
    std::vector<DesktopPetListAction> actions;
    std::vector<std::string> action_ids;
    std::vector<DesktopPetListPose> poses;
    std::optional<std::string> source;
    std::optional<std::string> public_pack;
    bool operator==(const PetLibraryItem&) const = default;
};

// Private: the trimmed display name (maybe empty). Else the trimmed display name, else the breed
// as words ("golden-retriever" -> "Golden Retriever"), else "Cat"/"Dog" or the species as listed.
std::string list_entry_display_name(const PetListEntry& entry);

// None when the trimmed id or the name is empty, or the species is not exactly "cat" or "dog".
std::optional<PetLibraryItem> desktop_pet_list_item_from_entry(const PetListEntry& entry);

std::vector<PetLibraryItem> desktop_pet_list_from_cache(App& app);

Json pet_library_item_json(const PetLibraryItem& item);
Json pet_library_items_json(const std::vector<PetLibraryItem>& items);

}  // namespace tovalin
