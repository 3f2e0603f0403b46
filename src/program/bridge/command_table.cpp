// The command table: the union of what each subsystem declares, in this order.
#include "action_lifecycle/commands.hpp"
#include "auth/commands.hpp"
#include "database/commands.hpp"
#include "pet_library/commands.hpp"
#include "pet_runtime/commands.hpp"
#include "preferences/commands.hpp"
#include "program/bridge/dispatcher.hpp"
#include "program/commands.hpp"
#include "screenshots/commands.hpp"
#include "updates/commands.hpp"
#include "window/commands.hpp"

namespace tovalin {

namespace {

// The order here is the order of the rows in the table. Each function is called more than once,
// first to collect the specs and again to register the bodies, so it must declare the same names
// and run modes every time.
constexpr DeclareCommands kDeclarations[] = {
    declare_app_commands,         declare_preferences_commands,      declare_database_commands,
    declare_window_commands,      declare_pet_runtime_commands,      declare_auth_commands,
    declare_pet_library_commands, declare_action_lifecycle_commands, declare_screenshots_commands,
    declare_updates_commands,
};

}  // namespace

// The span views a constant array with static storage, so a caller may keep it for the life of the
// process.
std::span<const DeclareCommands> command_declarations() {
    return kDeclarations;
}

}  // namespace tovalin
