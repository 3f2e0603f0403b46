#pragma once
// The page commands of teaching actions and the action board.
#include "app/bridge/dispatcher.hpp"

namespace tovalin {

void declare_action_lifecycle_commands(CommandSet& set);

}  // namespace tovalin
