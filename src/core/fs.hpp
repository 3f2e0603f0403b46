#pragma once
// Small file helpers shared by every module.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tovalin {

// Replaces `target` atomically: writes beside it under a temporary name, fsyncs, renames. The
// temporary name is the target's name followed by ".tmp-" and a random part, or, with
// `temp_prefix`, that prefix followed by the random part (for directories whose readers would
// take a leftover named after the target for the real file).
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes, unsigned mode = 0644,
                         std::string_view temp_prefix = {});

Result<std::string> read_file(const std::filesystem::path& path);

// Opens (creating it) and takes an exclusive, non-blocking flock on `path`, held until the
// returned descriptor is closed or the process ends. Fails while another process holds it
// (`held_elsewhere` then true), or with "cannot write to {folder}: {reason}" when the folder
// takes no file (a read-only or full file system, no permission).
Result<int> take_exclusive_lock(const std::filesystem::path& path, bool* held_elsewhere = nullptr);
// At most the first `max_bytes` bytes (fewer when the file is shorter).
Result<std::string> read_file_prefix(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace tovalin
