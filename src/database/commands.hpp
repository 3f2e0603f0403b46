#pragma once
// The page commands of the local database.
#include "app/commands.hpp"

namespace tovalin {

void declare_database_commands(CommandSet& set);

}  // namespace tovalin
