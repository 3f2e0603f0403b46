#pragma once
// A pet's runtime row (`pet_runtime`: where its window first stands, its sprite's anchor and
// hit box, its sleep-symbol area), the `pet` row of a pet installed from the account, and the
// local description of one pet that the pages read; and the pet record commands over them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "database/sqlite.hpp"
#include "pet_library/desktop_config.hpp"
#include "platform/window_system.hpp"

namespace tovalin {

class App;
class Database;

struct PetRuntimeConfig {
    platform::Point default_position{120, 120};
    platform::Point anchor{0.5, 1};
    platform::Rect hitbox{0, 0, 256, 256};
    std::optional<Json> sleep_symbol_area = Json(nullptr);
};

struct InstalledPetRuntime {
    std::string pet_id;
    std::string name;
    std::optional<std::string> species, breed, sex;
    std::string thumbnail;
    std::optional<std::string> avatar_url;
    std::int64_t created_at_ms = 0;
    PetRuntimeConfig runtime;
};
Json installed_pet_runtime_json(const InstalledPetRuntime& pet);

struct InstalledPetSummary {
    InstalledPetRuntime pet;
    std::vector<DesktopPetListPose> poses;
    std::optional<std::string> assets_base_url;
};
Json installed_pet_summary_json(const InstalledPetSummary& summary);

struct AccountPetRow {
    std::string pet_id;  // canonical
    std::string name;
    std::optional<std::string> avatar_path;
    std::optional<std::string> species;
};

// The default runtime row; the caller holds the connection (and possibly a transaction).
Status write_pet_runtime_row(sqlite::Connection& conn, std::string_view pet_id);
// The pet row, its species and its default runtime row, in one transaction.
Status upsert_pet_row(Database& db, const AccountPetRow& pet);
Result<InstalledPetRuntime> load_pet_runtime_config(App& app, std::string_view pet_id);

Result<InstalledPetRuntime> read_pet_runtime_config(App& app, std::string_view pet_id);
Result<InstalledPetSummary> load_installed_pet_summary(App& app, std::string_view pet_id);
bool pet_is_installed(App& app, std::string_view pet_id);
Result<std::vector<InstalledPetSummary>> list_installed_pets(App& app);
Result<InstalledPetSummary> set_pet_display_name(App& app, std::string_view pet_id, std::string_view name);

struct PetProfileUpdate {
    std::string pet_id, name, species;
    std::optional<std::string> breed, sex;
    std::int64_t created_at_ms = 0;
};
Status update_pet_profile(App& app, const PetProfileUpdate& update);

}  // namespace tovalin
