#pragma once
// Pet identity and pet storage: the pet-id checks, the canonical form of a pet id, the pet's directory under the
// application data directory, the local pet ids, and clean-up of interrupted clip installs.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tovalin {

class App;
class Database;

inline constexpr std::string_view kNoPetSelectedText = "No pet is selected";
inline constexpr std::string_view kAdoptBeforeUseText = "Adopt this pet before using it on the desktop.";

// Trimmed; "No pet is selected" or "Unknown pet id: {}"; the trimmed text as written.
Result<std::string> normalize_pet_id(std::string_view text);
// The trimmed id has a `pet` row: "Invalid pet id", "Adopt this pet before using it on the desktop.".
Status require_adopted_pet(App& app, std::string_view pet_id);

// Trimmed, parsed as a UUID (plain, hyphenated, braced or URN), returned lower-case
// hyphenated; "Invalid pet id: {}" otherwise.
Result<std::string> canonical_pet_id(std::string_view text);

// `pets` under the application data directory, created with its parents.
Result<std::filesystem::path> pets_root(const std::filesystem::path& data_dir);
// `pets/<canonical id>`; the pet directory itself is not created. Fails when the id is not a
// pet id or `pets` cannot be created.
Result<std::filesystem::path> pet_dir(const std::filesystem::path& data_dir, std::string_view pet_id);
Result<std::filesystem::path> pet_dir(const App& app, std::string_view pet_id);

// The temporary archive of a clip upload in a pet directory: ".upload-….zip".
inline constexpr const char* kUploadArchivePrefix = ".upload-";
bool is_upload_archive_name(std::string_view name);

// Ids of adopted, installed and installing pets, newest first, as stored.
Result<std::vector<std::string>> list_local_pet_ids(Database& db);

// Removes ".zip-*" and ".extract-*" entries (links not followed); every failure is swallowed.
void remove_stale_pet_temp_entries(const std::filesystem::path& pet_directory);

// Removes the ".upload-*.zip" archives uploads left when the program ended during them (links
// not followed, directories left alone). Only for start-up, before any upload runs: the clean-up
// above also runs before each playable archive download, while uploads may be under way.
void remove_stale_upload_archives(const std::filesystem::path& pet_directory);

// Start-up: both clean-ups above in the directory of every local pet with a valid id.
void remove_stale_archive_work(const App& app);

}  // namespace tovalin
