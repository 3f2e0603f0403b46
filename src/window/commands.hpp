#pragma once
// The page commands of the pet's satellite windows and the control panel.
#include "app/commands.hpp"

namespace tovalin {

void declare_window_commands(CommandSet& set);

// The bodies that decode more than the dispatcher checks, or build a reply value; each runs
// on the main thread.
CommandResult show_pet_menu_command(CommandCall& call);
CommandResult show_pet_bubble_command(CommandCall& call);
CommandResult get_pet_bubble_message_command(CommandCall& call);
CommandResult get_pending_control_panel_navigation_command(CommandCall& call);

}  // namespace tovalin
