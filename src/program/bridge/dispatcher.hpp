#pragma once
// The command dispatcher: the table built from every subsystem's declarations, the bodies'
// registration, argument decoding, and the invoke handler the shell calls.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/commands.hpp"
#include "platform/shell.hpp"

namespace tovalin {

class App;

// The front-end command table: every command the pages may call, as the subsystems declare
// them (built once, on first use).
std::span<const CommandSpec> command_table();
const CommandSpec* find_command(std::string_view name);

// One subsystem's declarations.
using DeclareCommands = void (*)(CommandSet&);

// Every subsystem's declarations, in table order (program/bridge/command_table.cpp).
std::span<const DeclareCommands> command_declarations();

// Registers the bodies one subsystem declares (all subsystems: register_all_commands). A name
// that is not in the table, or declared with the other run mode, is a broken invariant.
void register_commands(App& app, DeclareCommands declare);
void register_all_commands(App& app);

// Checks the arguments of a call against the command's declared kinds, in declared order:
// nullopt when they pass, else the error text the call is answered with.
std::optional<std::string> decode_command_args(const CommandSpec& spec, const platform::Invocation& invocation);

// The invoke handler given to the shell. Called on the main thread.
bool dispatch_invoke(App& app, platform::Invocation&& invocation);

}  // namespace tovalin
