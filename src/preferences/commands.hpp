#pragma once
// The pages' commands of the preferences, the tasks and reminder rules, and launch at login.
#include "app/commands.hpp"
#include "core/json.hpp"

namespace tovalin {

class App;

CommandResult get_preferences_command(App& app);
CommandResult patch_preferences_command(App& app, const Json& patch);
CommandResult replace_tasks_command(App& app, const Json& tasks);
CommandResult replace_reminder_rules_command(App& app, const Json& rules);
CommandResult set_launch_at_login_command(App& app, bool enabled);

void declare_preferences_commands(CommandSet& set);

}  // namespace tovalin
