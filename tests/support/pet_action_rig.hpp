#pragma once
// The account rig with the stand-in's pet action boards, a migrated database, the action runtime
// on the production ports (the account session's generation and bearer, the local pet table)
// and the action commands, signed in as "user-a".
#include <string>

#include "standin/pet_actions.hpp"
#include "support/account_rig.hpp"

namespace tovalin::testing {

class PetActionRig : public AccountRig {
public:
    PetActionRig();

    Reply board(std::string pet_id);
    Reply op(std::string pet_id, std::string clip_key, std::string op);
    // The requests to one pet's board path (decoded, as the server sees it).
    std::vector<standin::RecordedRequest> board_requests(const std::string& pet_id) const;
    std::string bearer() const;

    standin::PetActionsService boards;
};

}  // namespace tovalin::testing
