#pragma once
// What the pet on the desktop asks of subsystems built elsewhere: whether the library lists a
// pet (select_pet accepts a listed pet that has no local row yet) and the action runtime's
// "ready" step for a clip the listing finds on disk but the table did not record.
#include <memory>
#include <string_view>

#include "core/result.hpp"

namespace tovalin {

class App;

class ListedPets {
public:
    virtual ~ListedPets() = default;
    // True when the merged pet list holds an entry with exactly this id.
    virtual Result<bool> is_listed(std::string_view pet_id) = 0;
};

// FIXME: the pet library (issue 14) provides the merged list; until then only local pets count.
class NullListedPets final : public ListedPets {
public:
    Result<bool> is_listed(std::string_view) override { return false; }
};

class ClipListingLifecycle {
public:
    virtual ~ClipListingLifecycle() = default;
    // The action of `clip_key` now has an installed clip at `playable_path`.
    virtual void clip_ready(std::string_view pet_id, std::string_view clip_key, std::string_view playable_path) = 0;
};

// FIXME: the action runtime (issue 22) applies the lifecycle event; until then nothing to tell.
class NullClipListingLifecycle final : public ClipListingLifecycle {
public:
    void clip_ready(std::string_view, std::string_view, std::string_view) override {}
};

struct PetRuntimePorts {
    std::unique_ptr<ListedPets> listed_pets;
    std::unique_ptr<ClipListingLifecycle> clip_lifecycle;
};

// Set once at assembly; a port that was never set behaves as its null object.
void set_pet_runtime_ports(App& app, PetRuntimePorts ports);
ListedPets& listed_pets(App& app);
ClipListingLifecycle& clip_listing_lifecycle(App& app);

}  // namespace tovalin
