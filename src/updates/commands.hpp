#pragma once
// The page commands of application updates.
#include "app/commands.hpp"

namespace tovalin {

void declare_updates_commands(CommandSet& set);

}  // namespace tovalin
