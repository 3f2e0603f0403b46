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
// returned descriptor is closed or the process ends. Fails while another process holds it.
Result<int> take_exclusive_lock(const std::filesystem::path& path);
// `path` is `root` or lies below it, compared component by component (both taken as given: pass
// canonical paths to compare real places).
bool is_path_within(const std::filesystem::path& path, const std::filesystem::path& root);

// Puts the directory `staged` in the place of `target` in one step: an existing target is
// swapped out atomically (so a reader sees the old or the new directory, never none) and then
// removed; a missing one is simply renamed in. Both must lie on one file system.
Status replace_directory(const std::filesystem::path& staged, const std::filesystem::path& target);
// A fresh empty directory beside `target` (same parent, so `replace_directory` can move it in),
// named "." + the target's name + `tag` + a random part.
Result<std::filesystem::path> make_directory_beside(const std::filesystem::path& target, std::string_view tag);

// At most the first `max_bytes` bytes (fewer when the file is shorter).
Result<std::string> read_file_prefix(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace tovalin
