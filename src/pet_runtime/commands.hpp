#pragma once
// The page commands of the pet on the desktop: its visibility, entrance, actions played and the pet chosen.
#include "app/bridge/dispatcher.hpp"

namespace tovalin {

void declare_pet_runtime_commands(CommandSet& set);

}  // namespace tovalin
