#pragma once
// Keeps the rows of local pets in step with the merged pet list, in one transaction, and builds
// the library items that the pages show.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "database/sqlite.hpp"
#include "pet_library/library_items.hpp"
#include "pet_library/pet_list.hpp"

namespace tovalin {

class App;
class Database;

// Every pet row's id, newest first.
Result<std::vector<std::string>> list_all_pet_ids(Database& db);
// The id compared as given (no trimming, no normalisation). The caller holds the database lock.
Result<bool> pet_exists_locally(sqlite::Connection& conn, std::string_view pet_id);

// Updates every local pet that the merged list names, all or nothing. A pet whose `pet_config`
// blocks the update fails the whole sync (and gets a debug line naming it).
Status sync_pet_list_into_db(App& app);
Status update_pet_from_list_entry(sqlite::Connection& conn, std::string_view pet_id, const PetListEntry& entry);
// Adds the `pet_action` rows the list offers and the database lacks; never overwrites a row.
Status sync_list_actions_into_pet_action(sqlite::Connection& conn, std::string_view pet_id,
                                         const std::vector<DesktopPetListAction>& actions);

// Runs the sync (its failure is swallowed) and returns the library items; with
// `public_lists_loaded` the items of local pets also carry every valid listed action.
std::vector<PetLibraryItem> hydrate_pet_library(App& app, bool public_lists_loaded);

}  // namespace tovalin
