#pragma once
// Small file helpers shared by every module.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tovalin {

// Replaces `target` atomically: writes beside it under a temporary name, fsyncs, renames.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes, unsigned mode = 0644);

Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace tovalin
