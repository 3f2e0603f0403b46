#pragma once
// The clip archive: an installed clip directory packed as the stored ZIP the maker's service
// and the clip export take ("<clipKey>/manifest.json" and "<clipKey>/<frame>.webp", sorted by
// name in byte order, fixed times and modes, so the same clip always gives the same bytes).
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/result.hpp"
#include "pet_library/pet_storage.hpp"

namespace tovalin {

inline constexpr const char* kActionNotInstalledText = "This action is not installed locally.";

// The temporary archive of one clip upload, beside the clip directories:
// `<petDir>/.upload-<clipKey>-<uuid v4>.zip`, a new name for every upload.
std::filesystem::path upload_archive_temp_path(const std::filesystem::path& pet_dir, std::string_view clip_key);

// The archive of `clip_dir` written to `out_fd`: "manifest.json" and every name ending in
// ".webp" that is valid UTF-8 and, links followed, a regular file lying inside the clip
// directory; anything else is skipped. Each file is read whole. The clip is listed and read
// through one handle on the directory, so a clip swapped in under the same name while the
// archive is written cannot mix into it. Returns the number of entries, or "This action is not
// installed locally." for a directory without a manifest.
Result<std::size_t> write_action_zip(int out_fd, std::string_view clip_key, const std::filesystem::path& clip_dir);
// The same archive in a file created or truncated at `out` (0666 before the umask); after a
// failure the (partial) output file stays for the caller to remove.
Result<std::size_t> build_action_upload_zip(const std::filesystem::path& out, std::string_view clip_key,
                                            const std::filesystem::path& clip_dir);
// Whether `clip_dir` holds a manifest the archive would take (the check that comes first).
bool is_clip_installed(const std::filesystem::path& clip_dir);

}  // namespace tovalin
