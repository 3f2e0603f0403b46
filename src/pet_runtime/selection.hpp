#pragma once
// The pet selection: the revision that moves with each change of the active pet, the mark of
// a frame drawn for the current selection, `selection_change_lock`, the pet-id checks, the
// pet package handed to the pet page, and choosing and re-applying the active pet.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/poison_mutex.hpp"
#include "core/result.hpp"
#include "pet_library/pet_storage.hpp"

namespace tovalin {

class App;

inline constexpr std::string_view kSelectionDisplayLockText = "selection display lock";

struct FrameReadyMark {
    std::string pet_id;
    std::uint64_t revision = 0;
    bool operator==(const FrameReadyMark&) const = default;
};

struct PetPackage {
    std::string pet_id;
    std::uint64_t selection_revision = 0;
    bool operator==(const PetPackage&) const = default;
};

struct PetSelectionChanged {
    std::string pet_id;  // the stored activePetId, untrimmed
    std::uint64_t selection_revision = 0;
    std::optional<PetPackage> package;
};

Json pet_package_json(const PetPackage& package);
Json pet_selection_changed_json(const PetSelectionChanged& changed);

// Makes one selection change, reveal or hide run at a time. Held only on the main thread.
PoisonMutex& selection_change_lock(App& app);

std::uint64_t current_selection_revision(App& app);
// +1 and the frame-ready mark cleared.
void advance_selection_revision(App& app);
std::optional<FrameReadyMark> frame_ready_mark(App& app);
void clear_frame_ready_mark(App& app);
// Sets the mark when `revision` is still current; true when it was set.
bool set_frame_ready_mark_if_current(App& app, const std::string& pet_id, std::uint64_t revision);

Result<PetPackage> current_pet_package(App& app);
// The stored active pet is `pet_id` byte for byte and `revision` is current.
bool check_selection_revision(App& app, std::string_view pet_id, std::uint64_t revision);

// Announces the stored selection ("pet-selection-changed"); without a package the pet windows
// are hidden and nothing is announced. Main thread.
Result<PetSelectionChanged> apply_pet_selection(App& app);
// The same under `selection_change_lock`. Main thread; other threads hop with run_on_main.
Result<PetSelectionChanged> apply_pet_selection_locked(App& app);

// Adoption never changes the selection; the adopted pet already active is shown again with its
// new data.
void subscribe_pet_selection(App& app);

// The commands of the selection.
Result<PetSelectionChanged> select_pet(App& app, std::string_view pet_id);
Result<PetPackage> load_default_package(App& app);
// "pet-package" when there is a package.
Status runtime_ready(App& app);

}  // namespace tovalin
