/*
 * Lists what a pet has on disk and reconciles it with the `pet_action` table. For the clip list,
 * the directories are scanned under the install lock, the recorded keys are read, unrecorded clips
 * are written to the table, and only clips that end up recorded are returned. A single clip is
 * looked up the other way round, table first and then disk. Raw videos are listed from the
 * directory alone, with a task id taken from the matching clip's manifest when there is a usable
 * one.
 */
#include "pet_runtime/clip_listing.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>

#include "app/app.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "database/database.hpp"
#include "database/pet_actions.hpp"
#include "local_clips/install_lock.hpp"
#include "media/clip_keys.hpp"
#include "pet_library/pet_storage.hpp"
#include "pet_runtime/ports.hpp"
#include "web_api/api_error.hpp"

namespace tovalin {

namespace fs = std::filesystem;

namespace {

bool by_key(const auto& a, const auto& b) {
    return a.clip_key < b.clip_key;  // byte order; a prefix sorts first
}

// "[(\"key\", 3, Some(\"…/0000.webp\")), …]"
std::string clips_debug_text(const std::vector<LocalActionClip>& clips) {
    std::string out = "[";
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const auto& c = clips[i];
        if (i) out += ", ";
        // Dumping through Json quotes and escapes the path, so odd characters cannot break up the
        // trace line.
        std::string first = c.frames.empty() ? "None" : fmt::format("Some({})", Json(c.frames.front()).dump());
        out += fmt::format("({}, {}, {})", Json(c.clip_key).dump(), c.frames.size(), first);
    }
    return out + "]";
}

// Clip directories of the pet that pass every manifest and frame check, sorted by key.
std::vector<LocalActionClip> scan_clip_dirs(App& app, const fs::path& dir) {
    std::vector<LocalActionClip> clips;
    // Held for the whole scan, so that code taking the same lock cannot change the clip
    // directories halfway. It is released on return, before the caller turns to the database.
    std::lock_guard lock(clip_install_lock(app));
    std::error_code ec;
    // The error_code overloads do not report failure by throwing: a missing pet directory gives an
    // empty list, and an error partway ends the loop with the clips found so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code stat_ec;
        if (!fs::is_directory(it->path(), stat_ec)) continue;
        std::string name = it->path().filename().string();
        // Hidden directories are skipped, and the name must be valid UTF-8 before it is tested as
        // a key.
        if (name.empty() || name.front() == '.' || !is_valid_utf8(name) || !is_valid_clip_key(name)) continue;
        // A key with white space around it is no directory name of a clip.
        if (trim_unicode_whitespace(name) != name) continue;
        // A directory whose manifest cannot be accepted is left out without an error.
        if (auto clip = read_clip_manifest(dir, it->path(), name)) clips.push_back(std::move(*clip));
    }
    std::sort(clips.begin(), clips.end(), by_key<LocalActionClip, LocalActionClip>);
    return clips;
}

Result<std::set<std::string>> recorded_clip_keys(App& app, std::string_view pet_id) {
    return database_state(app).with_connection([&](sqlite::Connection& conn) -> Result<std::set<std::string>> {
        auto q = TRY(conn.prepare(
            "SELECT action_key, playable_path FROM pet_action WHERE pet_id = ?1 AND playable_path IS NOT NULL"));
        q.bind(1, pet_id);
        std::set<std::string> keys;
        while (true) {
            auto row = TRY(q.step());
            if (!row) break;
            auto key = TRY(q.text(0));
            auto path = TRY(q.text(1));
            // A row with an unusable key or path counts as not recorded, so a valid clip found on
            // disk under that key is recorded again by record_clip.
            if (is_valid_clip_key(key) && is_valid_playable_manifest_path(path)) keys.insert(key);
        }
        return keys;
    });
}

bool record_clip(App& app, std::string_view pet_id, const LocalActionClip& clip) {
    auto recorded = database_state(app).with_connection([&](sqlite::Connection& conn) -> Status {
        // The row must exist first; the next call then gives it the manifest path, with no raw
        // source.
        TRY(ensure_pet_action_row(conn, pet_id, clip.clip_key));
        return upsert_pet_action_sources(conn, pet_id, clip.clip_key, std::nullopt, clip.manifest_path);
    });
    // The listener is told only after the write has succeeded and with_connection has returned. On
    // a failed write the result is false, which makes the caller drop this clip instead of failing
    // the whole list.
    if (!recorded) return false;
    app.port<ClipListingLifecycle>().clip_ready(pet_id, clip.clip_key, clip.manifest_path);
    return true;
}

}  // namespace

Json local_action_clip_json(const LocalActionClip& c) {
    Json j = Json::object();
    j["clipKey"] = c.clip_key;
    j["path"] = c.path;
    j["format"] = c.format;
    j["updatedAtMs"] = c.updated_at_ms;
    j["rawPath"] = opt_json(c.raw_path);
    j["taskId"] = opt_json(c.task_id);
    j["manifestPath"] = c.manifest_path;
    j["frames"] = c.frames;
    j["fps"] = c.fps;
    j["width"] = c.width;
    j["height"] = c.height;
    return j;
}

Json local_action_source_json(const LocalActionSource& s) {
    Json j = Json::object();
    j["clipKey"] = s.clip_key;
    j["rawPath"] = s.raw_path;
    j["taskId"] = opt_json(s.task_id);
    return j;
}

Result<std::vector<LocalActionClip>> list_local_action_clips(App& app, std::string_view pet_id) {
    auto began = std::chrono::steady_clock::now();
    // Called only as a check: a malformed id ends here, and the id as given is used below.
    TRY(canonical_pet_id(pet_id));
    auto dir = TRY(pet_dir(app, pet_id));
    auto scanned = scan_clip_dirs(app, dir);
    auto recorded = TRY(recorded_clip_keys(app, pet_id));
    for (const auto& clip : scanned) {
        if (recorded.contains(clip.clip_key)) continue;
        if (record_clip(app, pet_id, clip)) recorded.insert(clip.clip_key);
    }
    // A clip must be both on disk and recorded. If the scan finds a, b and c, the table knows a
    // and d, and recording b works but c fails, the result is a and b. The scan's sorted order is
    // kept.
    std::vector<LocalActionClip> kept;
    for (auto& clip : scanned)
        if (recorded.contains(clip.clip_key)) kept.push_back(std::move(clip));
    // The trace is written on each successful listing, while the timing line is built only when
    // debug logging is on.
    append_native_trace(
        fmt::format("[native] list-clips pet_id={} count={} clips={}", pet_id, kept.size(), clips_debug_text(kept)));
    if (debug_logging_enabled()) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        debug_log("[tovalin] ",
                  fmt::format("list_local_action_clips pet_id={} count={} ms={}", pet_id, kept.size(), ms.count()));
    }
    return kept;
}

Result<std::optional<LocalActionClip>> get_local_action_clip(App& app, std::string_view pet_id,
                                                             std::string_view clip_key) {
    if (!is_valid_clip_key(clip_key)) return fail(std::string(kInvalidActionClipText));
    auto playable = TRY(database_state(app).with_connection(
        [&](sqlite::Connection& conn) { return select_action_playable_path(conn, pet_id, clip_key); }));
    // No recorded playable path means no clip, even if a directory with that key exists; the disk
    // is not looked at.
    if (!playable) return std::optional<LocalActionClip>();
    TRY(canonical_pet_id(pet_id));
    auto dir = TRY(pet_dir(app, pet_id));
    // The manifest is read afresh, so a recorded clip whose files are gone or damaged gives an
    // empty result and not an error.
    auto clip = read_clip_manifest(dir, dir / std::string(clip_key), clip_key);
    if (!clip) return std::optional<LocalActionClip>();
    return std::optional<LocalActionClip>(std::move(*clip));
}

Result<std::vector<LocalActionSource>> list_local_action_sources(App& app, std::string_view pet_id) {
    TRY(canonical_pet_id(pet_id));
    auto dir = TRY(pet_dir(app, pet_id));
    std::vector<LocalActionSource> sources;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code stat_ec;
        if (!fs::is_regular_file(it->path(), stat_ec)) continue;
        fs::path name = it->path().filename();
        // The comparison is exact, so "sit_idle.MP4" is not listed.
        if (name.extension() != ".mp4") continue;
        // The stem drops only the last extension: "a.b.mp4" is tested as the key "a.b".
        std::string key = name.stem().string();
        if (key.empty() || !is_valid_utf8(key) || !is_valid_clip_key(key) || trim_unicode_whitespace(key) != key)
            continue;
        LocalActionSource source{key, utf8_lossy(it->path().native()), std::nullopt};
        // The task id comes from the playable clip with the same key and is kept only if it has
        // the form of a pet id. A video without such a clip is still listed, just without a task
        // id.
        if (auto clip = read_clip_manifest(dir, dir / key, key); clip && clip->task_id) {
            if (canonical_pet_id(*clip->task_id)) source.task_id = clip->task_id;
        }
        sources.push_back(std::move(source));
    }
    // Directory iteration has no defined order, so the sort gives the pages a steady one.
    std::sort(sources.begin(), sources.end(), by_key<LocalActionSource, LocalActionSource>);
    return sources;
}

}  // namespace tovalin
