#pragma once
// The page commands of the account and sign-in, and the session's part of the set-up hook.
#include "app/commands.hpp"

namespace tovalin {

class App;

void declare_auth_commands(CommandSet& set);
// Registers the AuthController (unless one is registered) and starts restoring the saved
// sign-in in the background.
void setup_auth(App& app);

}  // namespace tovalin
