#pragma once
// Ready-made clip archives from the network: every entry checked before any of it is written,
// stored entries only, everything unpacked below `<extraction dir>/<clipKey>/`, and the clip
// manifest read back before the directory is handed on to the install.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace tovalin {

inline constexpr std::string_view kZipInvalidText = "Invalid ZIP archive";
inline constexpr std::string_view kZipTooManyFilesText = "ZIP contains too many files";
inline constexpr std::string_view kZipEntryUnreadableText = "Failed to read ZIP entry";
inline constexpr std::string_view kZipSymlinkText = "ZIP must not contain symlinks";
inline constexpr std::string_view kZipPathNotAllowedText = "ZIP entry path is not allowed";
inline constexpr std::string_view kZipOutsideFolderText = "ZIP entry must live under the action folder";
inline constexpr std::string_view kZipKeyMismatchText = "ZIP action key does not match";
inline constexpr std::string_view kZipDuplicateText = "ZIP contains duplicate files";
inline constexpr std::string_view kZipTooLargeText = "ZIP uncompressed size exceeds limit";
inline constexpr std::string_view kZipChecksumText = "Invalid checksum";

struct PlayableZipLimits {
    std::uint64_t max_entries = 10001;    // directory entries included
    std::uint64_t max_bytes = 125829120;  // over the data of all entries together
    std::size_t chunk_bytes = 8192;       // the most copied at once
};

// Empties (or creates) `extract_dir`, unpacks the archive's `<clipKey>/...` files into it and
// returns `<extract_dir>/<clipKey>` once its manifest reads back. On failure what was written
// stays; removing `extract_dir` is the caller's task.
Result<std::filesystem::path> validate_playable_zip(std::string_view bytes, const std::filesystem::path& extract_dir,
                                                    std::string_view clip_key, const PlayableZipLimits& limits = {});

}  // namespace tovalin
