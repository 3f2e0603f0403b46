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
#include <vector>

#include "core/result.hpp"
#include "local_clips/runtime_port.hpp"

namespace tovalin {

class App;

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

// Directories an install moved out of the way (the old clip, dropped sources, a withdrawn
// prepared directory). They are deleted, with everything in them, when this is destroyed: hold
// it outside the locks the install ran under, so no recursive delete happens under them. A
// crash first leaves them as `.previous-*`, which start-up deletes.
class ClipLeftovers {
public:
    ClipLeftovers() = default;
    ClipLeftovers(const ClipLeftovers&) = delete;
    ClipLeftovers& operator=(const ClipLeftovers&) = delete;
    ~ClipLeftovers() { remove(); }
    void add(std::filesystem::path path) { m_paths.push_back(std::move(path)); }
    const std::vector<std::filesystem::path>& paths() const { return m_paths; }
    // Deletes them now; failures are ignored.
    void remove();

private:
    std::vector<std::filesystem::path> m_paths;
};

// The archive road: installs and records; the clip's cached source and raw video stay. Without
// `leftovers` what the install set aside is deleted before it returns.
Status install_clip_dir(const ClipInstallRequest& request, ClipLeftovers* leftovers = nullptr);
// The pipeline road: as above, then drops `.sources/<clipKey>` and, for a video source,
// the top-level `<clipKey>.mp4`.
Status install_processed_clip_dir(const ClipInstallRequest& request, ClipLeftovers* leftovers = nullptr);

// Removes `<petDir>/<clipKey>.mp4`; every failure is ignored.
void remove_legacy_clip_video(const std::filesystem::path& pet_dir, std::string_view clip_key);

// `.zip-<attempt>` and `.extract-<attempt>` in the pet directory. The attempt id becomes part of
// a name: anything but 1 to 64 of [A-Za-z0-9_-] is "Invalid attempt id".
Result<std::filesystem::path> playable_zip_temp_path(const std::filesystem::path& pet_dir, std::string_view attempt_id);
Result<std::filesystem::path> playable_extract_temp_path(const std::filesystem::path& pet_dir,
                                                         std::string_view attempt_id);

// Start-up, before stored clip paths are checked: an install cut short between its two
// renames left the old clip in `.previous-<uuid>` and no `<key>/`; that clip is renamed back.
// Every other `.previous-*` entry is deleted.
void restore_interrupted_clip_installs(const std::filesystem::path& data_dir);

}  // namespace tovalin
