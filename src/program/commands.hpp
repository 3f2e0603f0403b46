#pragma once
// The application's own commands: opening web pages in the browser, the pages' trace lines,
// the refused crash-report test, the start-up snapshot and the quit sequence.
#include "app/commands.hpp"

namespace tovalin {

void declare_app_commands(CommandSet& set);

}  // namespace tovalin
