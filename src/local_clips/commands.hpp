#pragma once
// The page commands of the clips kept on this computer.
#include "app/commands.hpp"

namespace tovalin {

void declare_local_clips_commands(CommandSet& set);

}  // namespace tovalin
