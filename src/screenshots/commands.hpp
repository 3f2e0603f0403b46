#pragma once
// The page commands of screen capture and pinned screenshots.
#include "app/commands.hpp"

namespace tovalin {

void declare_screenshots_commands(CommandSet& set);

}  // namespace tovalin
