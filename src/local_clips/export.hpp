#pragma once
// Copies of an action kept outside the application: the installed clip as a ZIP, its raw
// video, and a video the action board offers by address. Each asks for the destination with the
// save dialog and replaces a file there whole or not at all; the reply is the path written, or
// nothing when the user cancelled.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/save_dialog.hpp"

namespace tovalin {

class App;

inline constexpr std::string_view kInvalidFileNameText = "Invalid file name.";
inline constexpr std::string_view kNoRawVideoText = "No local raw MP4 for this action.";
inline constexpr std::string_view kHttpsDownloadsOnlyText = "Only https downloads are allowed.";
inline constexpr std::string_view kDownloadTooLargeText = "Download exceeds the 1 GiB limit.";
// A download's size bound: an announced length above it is refused before anything is written,
// a body that passes it stops there.
inline constexpr std::uint64_t kVideoDownloadLimit = std::uint64_t{1} << 30;

// Trimmed; then each character other than an ASCII letter or digit, "-", "." or "_" becomes
// one "_"; then leading dots go. Nothing when nothing remains.
std::optional<std::string> sanitize_export_file_name(std::string_view name);
// By the extension after the last "." (ASCII case ignored): "WebM", "PNG", else "MP4".
platform::SaveFilter save_filter_for_file_name(std::string_view cleaned_name);
// The save dialog for one file, opened in the download folder; the task waits on the blocking
// pool while the main thread shows it.
asio::awaitable<platform::SaveDialogAnswer> pick_save_path(App& app, std::string name, platform::SaveFilter filter);

// The written path, nothing after a cancel, or the error text.
using ExportReply = Result<std::optional<std::string>>;

// The clip in `clip_dir` as "<clipKey>-webp.zip".
asio::awaitable<ExportReply> export_clip_zip(App& app, std::string clip_key, std::filesystem::path clip_dir);
// The raw video `raw_video` (a regular file, links followed) as "<clipKey>.mp4".
asio::awaitable<ExportReply> export_raw_video(App& app, std::string clip_key, std::filesystem::path raw_video);
// GET `url` (https only, no redirect followed, 2xx only, at most `limit` bytes) into a file named
// after `file_name`; the body goes to the file as it arrives.
asio::awaitable<ExportReply> download_action_video(App& app, std::string url, std::string file_name,
                                                   std::uint64_t limit = kVideoDownloadLimit);

}  // namespace tovalin
