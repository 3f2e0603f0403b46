#include "action_lifecycle/commands.hpp"

namespace tovalin {

void declare_action_lifecycle_commands(CommandSet& set) {
    // Declared without bodies: answered like unknown names until the feature gives each one.
    set.task("pet_action_board", {{"petId", ArgKind::Text}});
    set.task("pet_action_op", {{"petId", ArgKind::Text}, {"clipKey", ArgKind::Text}, {"op", ArgKind::Text}});
    set.task("teach_action", {{"petId", ArgKind::Text},
                              {"actionKey", ArgKind::Text},
                              {"mode", ArgKind::OptText},
                              {"forceNew", ArgKind::OptBool}});
    set.main("list_action_states", {{"petId", ArgKind::Text}});
    set.main("get_teach_queue_snapshot", {});
}

}  // namespace tovalin
