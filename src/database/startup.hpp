#pragma once
// The set-up hook's steps that belong to the local database and preferences.
#include <filesystem>

#include "core/result.hpp"

namespace tovalin {

class App;

// Opens and migrates the database, repairs stored clip paths and registers `Database`.
// Fails with "database initialization failed: {}" or "asset reconciliation failed: {}".
Status setup_database(App& app, const std::filesystem::path& data_dir);

// Loads the preferences (defaults when that fails), registers the screenshot shortcut from
// them (the default one when that fails) and applies launch at login; failures are not fatal.
void apply_startup_preferences(App& app);

}  // namespace tovalin
