#pragma once
// Start-up clean-up of unfinished frame directories (".webp-*") left in pet directories by an
// interrupted clip build.
#include <filesystem>

#include "core/result.hpp"

namespace tovalin {

// Removes every ".webp-*" entry of every directory under `pets/`. A missing or unreadable
// directory is skipped; a failed removal is the error.
Status remove_unfinished_frame_dirs(const std::filesystem::path& data_dir);

}  // namespace tovalin
