#pragma once
// Restarting into an installed version in the same process (same PID), and what the new image
// tidies up after such a restart: the children the old image left behind (its web processes)
// and staged executables of an interrupted install.
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tovalin {

// The command line this process was started with (argv[0] included).
std::vector<std::string> own_command_line();

// Marks every descriptor above 2 close-on-exec and replaces the process image. Returns only
// when the exec failed.
Status exec_in_place(const std::filesystem::path& executable, const std::vector<std::string>& argv);

// Reaps, on a background thread, the children this image inherited from the one before it.
void reap_inherited_children();

// Removes `.<name>.new-*` files beside the executable.
void remove_stale_staged_executables(const std::filesystem::path& executable);

}  // namespace tovalin
