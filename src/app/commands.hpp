#pragma once
// The application core's own commands: opening web pages in the browser, the pages' trace
// lines, the refused crash-report test, and the quit sequence.
#include "app/bridge/dispatcher.hpp"

namespace tovalin {

void declare_app_commands(CommandSet& set);

}  // namespace tovalin
