#pragma once
// The clip manifest (`manifest.json` of a clip directory): its record, the layout the clip
// pipeline writes, and the reader with every check a clip must pass to count as playable.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tovalin {

struct Manifest {
    std::uint32_t version = 1;
    std::string clip_key;
    std::uint32_t fps = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::string> frames;
    std::optional<std::string> task_id;
};

struct LocalActionClip {
    std::string clip_key;
    std::string path;
    std::string format = "webp";
    std::uint64_t updated_at_ms = 0;
    std::optional<std::string> raw_path;
    std::optional<std::string> task_id;
    std::string manifest_path;
    std::vector<std::string> frames;
    std::uint32_t fps = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

inline constexpr const char* kManifestFileName = "manifest.json";

// "{:04}.webp" of a frame's position.
std::string frame_file_name(std::size_t index);

// The manifest text exactly as written (pretty-printed, two-space indent, no final newline).
std::string manifest_text(const Manifest& manifest);
// Writes `manifest.json` in the clip directory (version always 1).
Status write_clip_manifest(const std::filesystem::path& clip_dir, const Manifest& manifest);

// Parses manifest bytes strictly: the six required keys exactly once, taskId optional.
Result<Manifest> parse_clip_manifest(std::string_view bytes);

// Reads and checks the clip in `clip_dir` against `expected_clip_key`, frames included.
Result<LocalActionClip> read_clip_manifest(const std::filesystem::path& pet_dir, const std::filesystem::path& clip_dir,
                                           std::string_view expected_clip_key);
// A frame file is a WebP whose header declares exactly width x height ("Missing or invalid
// WebP frame" otherwise); no pixel is decoded.
Status check_clip_frame(const std::filesystem::path& frame_path, std::uint32_t width, std::uint32_t height);
// For a file about to be served to a page: when `requested` names a frame of the manifest
// beside it, `bytes` must be a WebP of the manifest's size. Other files pass.
Status check_served_clip_frame(const std::filesystem::path& requested, std::string_view bytes);

// The clip `<pet dir>/<clip key>/` passes every manifest and frame check.
Status has_valid_clip_manifest(const std::filesystem::path& pet_dir, std::string_view clip_key);

}  // namespace tovalin
