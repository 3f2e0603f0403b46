#pragma once
// The updater's part of start-up: the managed AppUpdater with its configuration and install
// hooks, and the update gate the window modules consult.
#include <memory>

namespace tovalin {

class App;
class UpdateGate;

// Registers AppUpdater (emptying the updates directory), its configuration and install hooks.
void setup_updates(App& app);

// The gate as the window modules read it: set once a check finds this version unsupported.
std::unique_ptr<UpdateGate> make_app_update_gate(const App& app);

}  // namespace tovalin
