#pragma once
// The account session's commands and its part of the set-up hook.
namespace tovalin {

class App;

// The keychain (libsecret unless a test registered its own) and the session's commands.
void register_auth_commands(App& app);
// Registers the AuthController (unless one is registered) and starts restoring the saved
// sign-in in the background.
void setup_auth(App& app);

}  // namespace tovalin
