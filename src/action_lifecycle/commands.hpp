#pragma once
// The pages' commands of the action runtime: the states of a pet's actions, the queue snapshot
// of an administrator, and the removal of an action's local clip; and the set-up of the runtime.
#include "action_lifecycle/ports.hpp"
#include "app/commands.hpp"

namespace tovalin {

// Registers the empty runtime and the ports it reaches through. Set-up calls it after the
// database, before the windows.
void setup_action_runtime(App& app, ActionLifecyclePorts ports);

CommandResult list_action_states_command(App& app, std::string_view pet_id);
CommandResult get_teach_queue_snapshot_command(App& app);
// Teaches the pet the action: the state now (an attempt under way), an installed clip reused, a
// reusable source queued for processing or a cloud generation queued; rejects with the
// {"kind": …} object of "blocked" or "invalidResponse".
CommandResult teach_action_command(App& app, std::string_view pet_id, std::string_view action_key,
                                   const std::optional<std::string>& mode, std::optional<bool> force_new);
CommandResult delete_local_pet_action_command(App& app, std::string_view pet_id, std::string_view clip_key);

void declare_action_lifecycle_commands(CommandSet& set);

}  // namespace tovalin
