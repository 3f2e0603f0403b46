#pragma once
// The update commands and the updater's set-up: the managed AppUpdater, its configuration and
// install hooks, and the update gate handed to the window modules.
#include "core/result.hpp"

namespace tovalin {

class App;

void register_update_commands(App& app);

// Registers AppUpdater (emptying the updates directory), its configuration and the gate hook.
void setup_updates(App& app);

// The quiet check a start-up task runs once the windows exist.
void spawn_startup_update_check(App& app);

}  // namespace tovalin
