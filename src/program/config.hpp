#pragma once
// The application's configuration as the program builds it: the context, and the shell's view
// of it with the per-window permission table of the shell's own commands.
#include "app/config.hpp"
#include "platform/config.hpp"

namespace tovalin {

// Built once at start-up (on its own thread with an 8 MiB stack, see run()).
ApplicationContext make_application_context();

// The shell's view of the configuration: identity, pages, local files and the permission table.
platform::ShellConfig make_shell_config(const ApplicationContext& context);

}  // namespace tovalin
