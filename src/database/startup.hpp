#pragma once
// The set-up hook's step that belongs to the local database.
#include <filesystem>

#include "core/result.hpp"

namespace tovalin {

class App;

// Opens and migrates the database, repairs stored clip paths and registers `Database`.
// Fails with "database initialization failed: {}" or "asset reconciliation failed: {}".
Status setup_database(App& app, const std::filesystem::path& data_dir);

}  // namespace tovalin
