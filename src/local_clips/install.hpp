#pragma once
// Installing a prepared clip directory as `<petDir>/<clipKey>/`: the old clip moved aside to
// `.previous-<uuid>`, the new one renamed in and recorded in `pet_action` in one transaction,
// the old one put back on any failure. Also the names of the temporary entries clip work
// keeps in a pet directory.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tovalin {

class App;

inline constexpr const char* kActionCancelledText = "Action processing was cancelled.";
inline constexpr const char* kPreviousClipPrefix = ".previous-";

struct ClipInstallRequest {
    std::filesystem::path pet_dir;
    std::string clip_key;
    std::filesystem::path prepared_dir;  // must lie on the pet directory's file system
    App* app = nullptr;
    std::string pet_id;
    std::optional<std::string> raw_url;  // recorded when present and not empty
    bool clear_task_id = false;
    bool source_is_strip = false;  // install_processed_clip_dir only
    // Asked under clip_install_lock, before anything moves: false means the attempt was
    // withdrawn (a reset, a newer attempt), and the prepared directory is discarded.
    std::function<bool()> attempt_is_current;
};

// The archive road: installs and records; the clip's cached source and raw video stay.
Status install_clip_dir(const ClipInstallRequest& request);
// The pipeline road: as above, then drops `.sources/<clipKey>` and, for a video source,
// the top-level `<clipKey>.mp4`.
Status install_processed_clip_dir(const ClipInstallRequest& request);

// An attempt check through the action runtime, for callers that do not hold its lock.
std::function<bool()> attempt_still_runs(App& app, std::string pet_id, std::string clip_key, std::string attempt_id);

// Removes `<petDir>/<clipKey>.mp4`; every failure is ignored.
void remove_legacy_clip_video(const std::filesystem::path& pet_dir, std::string_view clip_key);

std::filesystem::path playable_zip_temp_path(const std::filesystem::path& pet_dir, std::string_view attempt_id);
std::filesystem::path playable_extract_temp_path(const std::filesystem::path& pet_dir, std::string_view attempt_id);

// A random version-4 UUID from the kernel's entropy source, lower-case, hyphenated.
std::string random_uuid_v4();

// Start-up, before stored clip paths are checked: an install cut short between its two
// renames left the old clip in `.previous-<uuid>` and no `<key>/`; that clip is renamed back.
// Every other `.previous-*` entry is deleted.
void restore_interrupted_clip_installs(const std::filesystem::path& data_dir);

}  // namespace tovalin
