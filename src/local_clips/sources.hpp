#pragma once
// A clip's cached sources: `<petDir>/.sources/<clipKey>/`, one file per cloud task or source
// URL ("task-<sha256>.mp4", "url-<sha256>.png"), and the clip's raw video `<petDir>/<clipKey>.mp4`.
#include <asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "local_clips/media_jobs.hpp"
#include "media/frame.hpp"
#include "media/manifest.hpp"
#include "media/source_descriptor.hpp"

namespace tovalin {

class App;
namespace sqlite {
class Connection;
}

inline constexpr std::uint64_t kStripDownloadLimit = 33554432;
inline constexpr std::uint64_t kVideoDownloadLimit = 209715200;

// What the source road fetches for one attempt. The URL is already trimmed; without a
// descriptor the source is a video at 8 frames a second.
struct ActionSourceRequest {
    std::string pet_id;
    std::string clip_key;
    std::string attempt_id;
    std::optional<std::string> task_id;
    std::optional<std::string> url;
    std::optional<SourceCacheDescriptor> descriptor;
};

// The source from the cache or the network into a fresh `.webp-<uuid>` work entry, stored in
// the cache (for the attempt the runtime still runs), made into a clip by the clip pipeline on
// the blocking pool and installed; the installed clip, or a message. `media_job` moves into the
// blocking job with the pipeline and is released when that returns, even when nobody awaits it
// any more.
asio::awaitable<Result<LocalActionClip>> fetch_action_source(App& app, ActionSourceRequest request,
                                                             MediaJobGuard media_job);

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

// The cached file's check: a video container for a video, a strip PNG that decodes for a strip.
bool is_usable_source_file(const std::filesystem::path& path, bool strip);

// The descriptor file beside a cached source: its name with "meta.json" in place of the
// extension.
std::filesystem::path source_descriptor_path(const std::filesystem::path& cache_path);
// Pretty-printed, keys in the order mediaKind, frameLayout, fps, screenColor, absent ones left
// out, no final line break.
std::string source_descriptor_text(const SourceCacheDescriptor& descriptor);
// Keys in any order, others ignored; not an object, mediaKind or fps missing, a key repeated or
// a value of the wrong type is an error.
Result<SourceCacheDescriptor> parse_source_descriptor(std::string_view text);

// Moves the work source to the cache path (directories created) and writes its descriptor.
Status store_cached_source(const std::filesystem::path& cache_path, const std::filesystem::path& work_source,
                           const SourceCacheDescriptor& descriptor);

// "green" or "blue", trimmed, ASCII case ignored; anything else is none.
ScreenColorHint parse_screen_color_hint(const std::optional<std::string>& text);
// The pet row's screen_color; none without a row or for NULL.
Result<std::optional<std::string>> select_pet_screen_color(sqlite::Connection& conn, std::string_view pet_id);

// The first 12 bytes read, with "ftyp" at bytes 4 to 7 (MP4, MOV) or the EBML magic at 0 to 3
// (Matroska, WebM).
bool sniff_video_container(const std::filesystem::path& path);

}  // namespace tovalin
