#pragma once
// The pages' commands of the local database and preferences, as plain bodies, and their
// registration with the dispatcher.
#include "app/bridge/dispatcher.hpp"
#include "core/json.hpp"

namespace tovalin {

class App;

CommandResult get_preferences_command(App& app);
CommandResult patch_preferences_command(App& app, const Json& patch);
CommandResult replace_tasks_command(App& app, const Json& tasks);
CommandResult replace_reminder_rules_command(App& app, const Json& rules);
CommandResult set_launch_at_login_command(App& app, bool enabled);

void register_database_commands(App& app);

}  // namespace tovalin
