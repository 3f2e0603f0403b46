#pragma once
// The page commands of the account and sign-in.
#include "app/bridge/dispatcher.hpp"

namespace tovalin {

void declare_auth_commands(CommandSet& set);

}  // namespace tovalin
