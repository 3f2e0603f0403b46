#include "database/startup.hpp"

#include "app/app.hpp"
#include "database/database.hpp"
#include "database/pet_actions.hpp"

namespace tovalin {

Status setup_database(App& app, const std::filesystem::path& data_dir) {
    auto database = open_and_migrate_database(data_dir);
    // The text names the file: the person reading it knows what to look at.
    if (!database)
        return fail("database initialization failed: {}: {}", (data_dir / kDatabaseFileName).string(),
                    database.error());
    if (auto repaired = repair_playable_paths(**database); !repaired)
        return fail("asset reconciliation failed: {}", repaired.error());
    app.manage(std::move(*database));
    return {};
}

}  // namespace tovalin
