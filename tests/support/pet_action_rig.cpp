#include "support/pet_action_rig.hpp"

#include "action_lifecycle/commands.hpp"
#include "program/bridge/dispatcher.hpp"
#include "program/wiring.hpp"
#include "support/test_app.hpp"

namespace tovalin::testing {

PetActionRig::PetActionRig()
    : boards(server, [this](const std::string& token) { return accounts->token_valid(token); }) {
    // Signing in comes last, so whatever it sets off finds the database, the runtime and the
    // commands in place.
    add_test_database(harness.app, harness.home.data_dir());
    setup_action_runtime(harness.app, production_action_ports(harness.app));
    register_commands(harness.app, declare_action_lifecycle_commands);
    sign_in_as(account_user("user-a"));
}

Reply PetActionRig::board(std::string pet_id) {
    return harness.call("pet_action_board", Json{{"petId", std::move(pet_id)}}, "control-panel");
}

Reply PetActionRig::op(std::string pet_id, std::string clip_key, std::string op) {
    return harness.call("pet_action_op",
                        Json{{"petId", std::move(pet_id)}, {"clipKey", std::move(clip_key)}, {"op", std::move(op)}},
                        "control-panel");
}

std::vector<standin::RecordedRequest> PetActionRig::board_requests(const std::string& pet_id) const {
    return requests_to(standin::kPetActionsPath + pet_id);
}

std::string PetActionRig::bearer() const {
    // Empty when there is no current token.
    return auth->current_bearer_token().value_or("");
}

}  // namespace tovalin::testing
