#pragma once
// What the pet on the desktop asks of subsystems built elsewhere: whether the library lists a
// pet (select_pet accepts a listed pet that has no local row yet) and the action runtime's
// "ready" step for a clip the listing finds on disk but the table did not record. Provided in
// program/wiring.cpp.
#include <string_view>

#include "core/result.hpp"

namespace tovalin {

class ListedPets {
public:
    virtual ~ListedPets() = default;
    // True when the merged pet list holds an entry with exactly this id.
    virtual bool is_listed(std::string_view pet_id) = 0;
};

class ClipListingLifecycle {
public:
    virtual ~ClipListingLifecycle() = default;
    // The action of `clip_key` now has an installed clip at `playable_path`.
    virtual void clip_ready(std::string_view pet_id, std::string_view clip_key, std::string_view playable_path) = 0;
};

}  // namespace tovalin
