#pragma once
// A clip's cached sources: `<petDir>/.sources/<clipKey>/`.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace tovalin {

// A clip key joined into a path must be one plain name component: not empty, ".", "..",
// and without '/' or NUL. Anything else is refused with "Invalid action key: {key}".
Status check_clip_key_path_component(std::string_view clip_key);

// Removes `<petDir>/.sources/<clipKey>` with all its contents; a missing directory is success.
Status remove_action_sources(const std::filesystem::path& pet_dir, std::string_view clip_key);

}  // namespace tovalin
