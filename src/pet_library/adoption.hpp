#pragma once
// Adoption: a pet of the merged pet list becomes a local pet (its `pet` row, runtime row and
// list actions, the user's name and its basics batch, in one transaction), then gets its avatar.
// Premium pack pets need a signed-in account holding the premium entitlement.
#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "database/sqlite.hpp"
#include "pet_library/basics_batch.hpp"
#include "pet_library/pet_list.hpp"

namespace tovalin {

class App;

// The refusal of an account read whose account changed while it ran.
inline constexpr std::string_view kAccountChangedText = "Account changed.";

// What adoption needs of the account data: the account's premium entitlement. Provided in
// program/wiring.cpp by the account's entitlements loader.
struct PremiumEntitlement {
    bool premium = false;
    std::optional<std::string> error;  // the service answered with an error status
};

class PremiumEntitlements {
public:
    virtual ~PremiumEntitlements() = default;
    // The signed-in account's entitlements; with `force_refresh` asked of the service whatever
    // is cached. Fails with "Account changed." (kAccountChangedText) when the account changed
    // while they were fetched.
    virtual asio::awaitable<Result<PremiumEntitlement>> load(bool force_refresh) = 0;
};

// Published when an adoption finished (a new pet, or one adopted before): its rows are written.
struct PetAdopted {
    std::string pet_id;
};

inline constexpr std::string_view kPetNotInLibraryText =
    "Pet not found in the library; refresh the pet list while online.";

struct AdoptionResult {
    std::string pet_id;
    std::optional<AdoptionBasicsBatch> basics_batch;
};
// {"petId", "basicsBatch"}
Json adoption_result_json(const AdoptionResult& result);

// Whether a listed pet still lacks its local row; never fails.
bool pet_needs_adoption(App& app, std::string_view pet_id);

// The whole adoption. The row, the batch key and the reply keep the trimmed id as sent; only
// the avatar directory uses the canonical form.
asio::awaitable<Result<AdoptionResult>> run_adoption(App& app, std::string pet_id, std::optional<std::string> name);

// Inside the caller's transaction: the new row, its runtime row and its list actions.
Status insert_adopted_pet(sqlite::Connection& conn, std::string_view pet_id, const PetListEntry& entry);
// No name: nothing happens.
Status rename_pet_row(sqlite::Connection& conn, std::string_view pet_id, const std::optional<std::string>& name);
// The stored batch, or a new one for the basic keys the pet lacks and has a source for (stored),
// or none when it lacks nothing it could learn.
Result<std::optional<AdoptionBasicsBatch>> ensure_adoption_basics_batch(
    sqlite::Connection& conn, std::string_view pet_id, const std::vector<DesktopPetListAction>& actions);

}  // namespace tovalin
