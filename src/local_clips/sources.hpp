#pragma once
// A clip's cached sources: `<petDir>/.sources/<clipKey>/`, one file per cloud task or source
// URL ("task-<sha256>.mp4", "url-<sha256>.png"), and the clip's raw video `<petDir>/<clipKey>.mp4`.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tovalin {

// A clip key joined into a path must be one plain name component: not empty, ".", "..",
// and without '/' or NUL. Anything else is refused with "Invalid action key: {key}".
Status check_clip_key_path_component(std::string_view clip_key);

// Removes `<petDir>/.sources/<clipKey>` with all its contents; a missing directory is success.
Status remove_action_sources(const std::filesystem::path& pet_dir, std::string_view clip_key);

// The cached source of a task id (which decides when present) or a URL; none without either,
// or when the clip key is no plain name component.
std::optional<std::filesystem::path> source_cache_path(const std::filesystem::path& pet_dir, std::string_view clip_key,
                                                       const std::optional<std::string>& task_id,
                                                       const std::optional<std::string>& url, bool strip);

// The cached video of the task id or URL, or without either the clip's raw video; only a file
// sniff_video_container accepts.
std::optional<std::filesystem::path> find_cached_action_source(const std::filesystem::path& pet_dir,
                                                               std::string_view clip_key,
                                                               const std::optional<std::string>& task_id,
                                                               const std::optional<std::string>& url);

// The first 12 bytes read, with "ftyp" at bytes 4 to 7 (MP4, MOV) or the EBML magic at 0 to 3
// (Matroska, WebM).
bool sniff_video_container(const std::filesystem::path& path);

}  // namespace tovalin
