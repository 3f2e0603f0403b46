#include "local_clips/install.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/fs.hpp"
#include "core/panic.hpp"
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
        return sqlite::transaction(conn, [&]() -> Status {
            auto raw = r.raw_url && !r.raw_url->empty() ? r.raw_url : std::nullopt;
            TRY(upsert_pet_action_sources(conn, r.pet_id, r.clip_key, raw, manifest_path));
            if (!r.clear_task_id) return {};
            auto stmt = TRY(conn.prepare("UPDATE pet_action SET task_id = NULL WHERE pet_id = ?1 AND action_key = ?2"));
            stmt.bind(1, r.pet_id).bind(2, r.clip_key);
            return stmt.run();
        });
    });
}

Status install(const ClipInstallRequest& r, Variant variant) {
    // The key becomes a path component: anything but one plain name is refused before a move.
    TRY(check_clip_key_path_component(r.clip_key));
    std::lock_guard lock(clip_install_lock(*r.app));
    if (r.attempt_is_current && !r.attempt_is_current()) {
        std::error_code ignored;
        fs::remove_all(r.prepared_dir, ignored);
        return fail(kActionCancelledText);
    }

    const fs::path target = r.pet_dir / r.clip_key;
    if (!target.has_parent_path()) return fail("Invalid frame directory");
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail("{}", ec.message());
    const fs::path aside = target.parent_path() / (kPreviousClipPrefix + random_uuid_v4());

    const bool existed = fs::exists(target, ec);
    if (existed) {
        fs::rename(target, aside, ec);
        if (ec) return fail("{}", ec.message());
    }
    fs::rename(r.prepared_dir, target, ec);
    if (ec) {
        std::error_code ignored;
        if (existed) fs::rename(aside, target, ignored);
        return fail("{}", ec.message());
    }

    auto recorded = record_clip(r, path_text(target / kManifestFileName));
    if (!recorded) {
        std::error_code ignored;
        fs::remove_all(target, ignored);
        if (existed) fs::rename(aside, target, ignored);
        return recorded;
    }
    if (variant == Variant::Processed) {
        (void)remove_action_sources(r.pet_dir, r.clip_key);
        if (!r.source_is_strip) remove_legacy_clip_video(r.pet_dir, r.clip_key);
    }
    if (existed) {
        std::error_code ignored;
        fs::remove_all(aside, ignored);
    }
    return {};
}

}  // namespace

Status install_clip_dir(const ClipInstallRequest& request) {
    return install(request, Variant::Archive);
}

Status install_processed_clip_dir(const ClipInstallRequest& request) {
    return install(request, Variant::Processed);
}

std::function<bool()> attempt_still_runs(App& app, std::string pet_id, std::string clip_key, std::string attempt_id) {
    return [&app, pet_id = std::move(pet_id), clip_key = std::move(clip_key), attempt_id = std::move(attempt_id)] {
        auto state = clip_runtime_port(app).current_attempt(pet_id, clip_key);
        return state && state->runs(attempt_id);
    };
}

void remove_legacy_clip_video(const fs::path& pet_dir, std::string_view clip_key) {
    if (!check_clip_key_path_component(clip_key)) return;
    std::error_code ignored;
    fs::remove(pet_dir / (std::string(clip_key) + ".mp4"), ignored);
}

fs::path playable_zip_temp_path(const fs::path& pet_dir, std::string_view attempt_id) {
    return pet_dir / (".zip-" + std::string(attempt_id));
}

fs::path playable_extract_temp_path(const fs::path& pet_dir, std::string_view attempt_id) {
    return pet_dir / (".extract-" + std::string(attempt_id));
}

std::string random_uuid_v4() {
    std::array<unsigned char, 16> b{};
    std::size_t got = 0;
    while (got < b.size()) {
        ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            fatal(fmt::format("getrandom failed: {}", std::strerror(errno)));
        }
        got += static_cast<std::size_t>(n);
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    std::string out;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += fmt::format("{:02x}", b[i]);
    }
    return out;
}

void restore_interrupted_clip_installs(const fs::path& data_dir) {
    std::error_code ec;
    fs::directory_iterator pets(data_dir / "pets", ec);
    if (ec) return;
    for (; pets != fs::directory_iterator(); pets.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        if (!pets->is_directory(type_ec) || pets->is_symlink(type_ec)) continue;
        std::error_code list_ec;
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
                if (manifest && is_valid_clip_key(manifest->clip_key) &&
                    trim_unicode_whitespace(manifest->clip_key) == manifest->clip_key &&
                    check_clip_key_path_component(manifest->clip_key)) {
                    auto target = pets->path() / manifest->clip_key;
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
