#pragma once
// Process assembly: run() builds the configuration, the shell and the run time, installs the
// hooks and hands the main thread to the event loop; setup_app() brings the back end to life.
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tovalin {

class App;

[[noreturn]] void run(const std::vector<std::string>& arguments);

std::string process_start_line(std::string_view exe);

}  // namespace tovalin
