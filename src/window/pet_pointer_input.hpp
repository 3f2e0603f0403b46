#pragma once
// What the pet window takes the pointer over, as the pet page last asked: nothing (its
// pass-through), all of it, or the rectangles of the shown frame's opaque pixels. A drag takes
// all of it for its length; showing or hiding the speech bubble gives the window back what the
// page asked rather than all of it, so transparent pixels keep letting clicks through.
#include <optional>
#include <vector>

#include "core/result.hpp"
#include "platform/window_system.hpp"

namespace tovalin {

class App;

struct PetPointerInput {
    bool passthrough = false;
    // Set: the window takes the pointer only over these rectangles (logical window coordinates).
    std::optional<std::vector<platform::Rect>> region;
};

// Applies `input` to the pet window and keeps it as the page's.
Status set_pet_pointer_input(App& app, PetPointerInput input);
// Applies the page's input again; all of the pointer while the page has asked nothing.
Status reapply_pet_pointer_input(App& app);

}  // namespace tovalin
