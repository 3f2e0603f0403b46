/*
 * Sends the page's pointer request to the pet window and keeps the last accepted one, so that it
 * can be sent again later. The cell's mutex spans both the window call and the record, which keeps
 * the two in step between threads.
 */
#include "window/pet_pointer_input.hpp"

#include <mutex>

#include "app/app.hpp"
#include "window/geometry.hpp"
#include "window/window_cell.hpp"

namespace tovalin {

namespace {

struct PetPointerInputCell {
    std::mutex mutex;
    PetPointerInput input;
};

// A set region wins over `passthrough`, even when its list is empty.
Status apply(App& app, const PetPointerInput& input) {
    if (input.region) return app.windows().set_cursor_region(kPetLabel, *input.region);
    return app.windows().set_ignore_cursor_events(kPetLabel, input.passthrough);
}

}  // namespace

Status set_pet_pointer_input(App& app, PetPointerInput input) {
    auto& cell = window_cell<PetPointerInputCell>(app);
    std::lock_guard lock(cell.mutex);
    auto applied = apply(app, input);
    // A refused request leaves the earlier one in place for reapplying.
    if (applied) cell.input = std::move(input);
    return applied;
}

Status reapply_pet_pointer_input(App& app) {
    auto& cell = window_cell<PetPointerInputCell>(app);
    std::lock_guard lock(cell.mutex);
    return apply(app, cell.input);
}

}  // namespace tovalin
