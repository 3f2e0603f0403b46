#pragma once
// The page commands of the pet on the desktop: selection, visibility and reveal, dragging and
// the stored place, size and pass-through, hide-and-seek, playback, the pet records and the
// clip listing.
#include "app/commands.hpp"

namespace tovalin {

void declare_pet_runtime_commands(CommandSet& set);

}  // namespace tovalin
