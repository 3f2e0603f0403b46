#pragma once
// The permission table of the shell's own commands.
#include <span>
#include <string>
#include <string_view>

#include "platform/shell.hpp"  // acl_refusal_text

namespace tovalin {

// The shell's plug-in commands that pages may call: "plugin:{name}|{command}" keys, granted
// to the seven window labels for pages that the application serves itself.
std::span<const std::string_view> permission_keys();
bool plugin_command_allowed(std::string_view key, std::string_view window_label, bool local_page);

}  // namespace tovalin
