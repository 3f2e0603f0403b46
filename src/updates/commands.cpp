#include "updates/commands.hpp"

namespace tovalin {

void declare_updates_commands(CommandSet& set) {
    // Declared without bodies: answered like unknown names until the feature gives each one.
    set.task("check_app_update", {});
    set.task("check_app_update_background", {});
    set.main("get_app_update_state", {});
    set.task("run_app_update", {});
    set.main("exit_app_for_update", {});
    set.main("dismiss_dev_update_simulation", {});
}

}  // namespace tovalin
