/*
 * Swaps a prepared clip directory in for the installed one by renames, records it in the database,
 * and tries to put the old clip back when a step fails. Both public installs run the same routine
 * under a per-app lock; the processed variant also clears away the clip's sources. Replaced
 * directories move to a `.previous-` name and are collected in ClipLeftovers, so the slow deletion
 * can follow later. If a run stops midway, restore_interrupted_clip_installs uses those names to
 * bring the old clip back or delete it.
 */
#include "local_clips/install.hpp"

#include <mutex>

#include "core/fs.hpp"
#include "core/ids.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "database/database.hpp"
#include "database/pet_actions.hpp"
#include "local_clips/install_lock.hpp"
#include "local_clips/runtime_port.hpp"
#include "local_clips/sources.hpp"
#include "media/clip_keys.hpp"
#include "media/manifest.hpp"

namespace tovalin {

namespace fs = std::filesystem;

namespace {

enum class Variant { Archive, Processed };

Status record_clip(const ClipInstallRequest& r, const std::string& manifest_path) {
    return database_state(*r.app).with_connection([&](sqlite::Connection& conn) -> Status {
        // One transaction covers both statements, so the new manifest path and the cleared task id
        // belong together.
        return sqlite::transaction(conn, [&]() -> Status {
            // An empty address is passed on as absent, not as an empty text.
            auto raw = r.raw_url && !r.raw_url->empty() ? r.raw_url : std::nullopt;
            TRY(upsert_pet_action_sources(conn, r.pet_id, r.clip_key, raw, manifest_path));
            if (!r.clear_task_id) return {};
            auto stmt = TRY(conn.prepare("UPDATE pet_action SET task_id = NULL WHERE pet_id = ?1 AND action_key = ?2"));
            stmt.bind(1, r.pet_id).bind(2, r.clip_key);
            return stmt.run();
        });
    });
}

// The fresh UUID keeps asides apart, and staying in `dir` lets the move be a plain rename.
fs::path aside_path(const fs::path& dir) {
    return dir / (kPreviousClipPrefix + new_uuid_v4());
}

// Renames `path` to a fresh `.previous-` name in `dir` and hands that to the leftovers; a
// missing path is nothing to do.
void set_aside(const fs::path& path, const fs::path& dir, ClipLeftovers& leftovers) {
    std::error_code ec;
    // symlink_status looks at the entry itself, so a dangling link is also moved.
    if (!fs::exists(fs::symlink_status(path, ec))) return;
    auto aside = aside_path(dir);
    fs::rename(path, aside, ec);
    // If the rename failed, the original path is handed over for deletion where it lies.
    leftovers.add(ec ? path : aside);
}

Status install(const ClipInstallRequest& r, Variant variant, ClipLeftovers& leftovers) {
    // The key becomes a path component: anything but one plain name is refused before a move.
    TRY(check_clip_key_path_component(r.clip_key));
    // Held from the attempt check through the database record, so two installs cannot interleave
    // their renames.
    std::lock_guard lock(clip_install_lock(*r.app));
    // Asked only once the lock is held, because the attempt may have been cancelled during the
    // wait. Without a callback the install goes ahead.
    if (r.attempt_is_current && !r.attempt_is_current()) {
        leftovers.add(r.prepared_dir);
        return fail(kActionCancelledText);
    }

    const fs::path target = r.pet_dir / r.clip_key;
    if (!target.has_parent_path()) return fail("Invalid frame directory");
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail("{}", ec.message());
    const fs::path aside = aside_path(target.parent_path());

    const bool existed = fs::exists(target, ec);
    if (existed) {
        // The old clip must leave first: a rename cannot replace a directory that has files in it.
        // Until the next rename succeeds there is no clip at target.
        fs::rename(target, aside, ec);
        if (ec) return fail("{}", ec.message());
    }
    fs::rename(r.prepared_dir, target, ec);
    if (ec) {
        // A separate error code keeps the cause in ec for the message while the old clip is moved
        // back.
        std::error_code ignored;
        if (existed) fs::rename(aside, target, ignored);
        return fail("{}", ec.message());
    }

    // Recorded after the move, so the stored manifest path already exists. On failure the new clip
    // is set aside first, which frees the name for the old one.
    auto recorded = record_clip(r, path_text(target / kManifestFileName));
    if (!recorded) {
        set_aside(target, target.parent_path(), leftovers);
        std::error_code ignored;
        if (existed) fs::rename(aside, target, ignored);
        return recorded;
    }
    if (variant == Variant::Processed) {
        // The sources leave by a rename; their deletion waits for the caller's locks to go.
        if (check_clip_key_path_component(r.clip_key))
            set_aside(r.pet_dir / ".sources" / r.clip_key, r.pet_dir, leftovers);
        if (!r.source_is_strip) remove_legacy_clip_video(r.pet_dir, r.clip_key);
    }
    // Handed over only now, since the failure branches above still need the old clip.
    if (existed) leftovers.add(aside);
    return {};
}

Status install_variant(const ClipInstallRequest& request, Variant variant, ClipLeftovers* leftovers) {
    if (leftovers) return install(request, variant, *leftovers);
    // A caller without its own list gets a local one that lasts for this call.
    ClipLeftovers here;
    return install(request, variant, here);
}

// A name part of one plain component: no separator, no dots-only name, no control bytes.
bool is_plain_attempt_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

// Attempt "a1" with prefix ".zip-" gives `<petDir>/.zip-a1`; the id check keeps the result
// directly inside the pet directory.
Result<fs::path> attempt_temp_path(const fs::path& pet_dir, std::string_view prefix, std::string_view attempt_id) {
    if (!is_plain_attempt_id(attempt_id)) return fail("Invalid attempt id");
    return pet_dir / (std::string(prefix) + std::string(attempt_id));
}

}  // namespace

void ClipLeftovers::remove() {
    for (const auto& path : m_paths) {
        std::error_code ignored;
        // A failed deletion is ignored and its path forgotten; a `.previous-` entry left this way
        // is met again by restore_interrupted_clip_installs.
        fs::remove_all(path, ignored);
    }
    m_paths.clear();
}

Status install_clip_dir(const ClipInstallRequest& request, ClipLeftovers* leftovers) {
    return install_variant(request, Variant::Archive, leftovers);
}

Status install_processed_clip_dir(const ClipInstallRequest& request, ClipLeftovers* leftovers) {
    return install_variant(request, Variant::Processed, leftovers);
}

void remove_legacy_clip_video(const fs::path& pet_dir, std::string_view clip_key) {
    if (!check_clip_key_path_component(clip_key)) return;
    std::error_code ignored;
    // A missing file is no error here, so clips without such a video need no check first.
    fs::remove(pet_dir / (std::string(clip_key) + ".mp4"), ignored);
}

Result<fs::path> playable_zip_temp_path(const fs::path& pet_dir, std::string_view attempt_id) {
    return attempt_temp_path(pet_dir, ".zip-", attempt_id);
}

Result<fs::path> playable_extract_temp_path(const fs::path& pet_dir, std::string_view attempt_id) {
    return attempt_temp_path(pet_dir, ".extract-", attempt_id);
}

void restore_interrupted_clip_installs(const fs::path& data_dir) {
    std::error_code ec;
    fs::directory_iterator pets(data_dir / "pets", ec);
    if (ec) return;
    for (; pets != fs::directory_iterator(); pets.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        // Linked pet directories are passed over, so nothing outside the data directory is renamed
        // or deleted through them.
        if (!pets->is_directory(type_ec) || pets->is_symlink(type_ec)) continue;
        std::error_code list_ec;
        // Names are gathered first, because renaming or deleting entries during the walk could
        // disturb what the iterator returns.
        std::vector<fs::path> asides;
        for (fs::directory_iterator it(pets->path(), list_ec); !list_ec && it != fs::directory_iterator();
             it.increment(list_ec))
            if (it->path().filename().string().starts_with(kPreviousClipPrefix)) asides.push_back(it->path());
        for (const auto& aside : asides) {
            std::error_code step_ec;
            bool restored = false;
            if (fs::is_directory(fs::symlink_status(aside, step_ec))) {
                auto bytes = read_file(aside / kManifestFileName);
                auto manifest = bytes ? parse_clip_manifest(*bytes) : Result<Manifest>(fail(""));
                // An aside's name holds only a UUID, so the key comes from its manifest.
                // is_valid_clip_key trims before comparing, so " wave" could pass it yet name
                // another directory; the second test demands the exact text.
                if (manifest && is_valid_clip_key(manifest->clip_key) &&
                    trim_unicode_whitespace(manifest->clip_key) == manifest->clip_key &&
                    check_clip_key_path_component(manifest->clip_key)) {
                    auto target = pets->path() / manifest->clip_key;
                    // A free target means the install stopped between its two renames, so the old
                    // clip returns. An existing target is kept and the aside deleted; of two
                    // asides with one key, the first restored wins.
                    if (!fs::exists(fs::symlink_status(target, step_ec))) {
                        fs::rename(aside, target, step_ec);
                        restored = !step_ec;
                    }
                }
            }
            if (!restored) fs::remove_all(aside, step_ec);
        }
    }
}

}  // namespace tovalin
