#pragma once
// The set-up hook's step that belongs to the preferences.
#include "core/result.hpp"

namespace tovalin {

class App;

// Loads the preferences (defaults when that fails), registers the screenshot shortcut from
// them (the default one when that fails) and applies launch at login; failures are not fatal.
void apply_startup_preferences(App& app);

}  // namespace tovalin
