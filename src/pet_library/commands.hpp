#pragma once
// The page commands of the pet library and adoption.
#include "app/commands.hpp"

namespace tovalin {

void declare_pet_library_commands(CommandSet& set);

}  // namespace tovalin
