/*
 * Turns a pet id and a clip key into paths inside the pet's directory and passes them to the local
 * clip exporters. Both exports go through exported_clip first, so a bad key or id ends in an error
 * before an exporter is started.
 */
#include "pet_runtime/clip_export.hpp"

#include <filesystem>

#include "core/try.hpp"
#include "core/utf8.hpp"
#include "media/clip_keys.hpp"
#include "pet_library/pet_storage.hpp"

namespace tovalin {

namespace {

struct ExportedClip {
    std::string clip_key;  // trimmed
    std::filesystem::path pet_dir;
};

// The clip key (trimmed, a basic or catalog key), then the pet id (its canonical form).
Result<ExportedClip> exported_clip(App& app, std::string_view pet_id, std::string_view clip_key) {
    std::string key(trim_unicode_whitespace(clip_key));
    if (!is_valid_clip_key(key)) return fail(std::string(kInvalidActionClipText));
    // The directory is looked up by the canonical id, so different spellings of one id lead to the
    // same place.
    auto id = TRY(canonical_pet_id(pet_id));
    auto dir = TRY(pet_dir(app, id));
    return ExportedClip{std::move(key), std::move(dir)};
}

}  // namespace

asio::awaitable<ExportReply> export_local_action_zip(App& app, std::string pet_id, std::string clip_key) {
    auto clip = CO_TRY(exported_clip(app, pet_id, clip_key));
    // Built before the call below, which moves the key away. For "sit_idle" this is the
    // subdirectory "sit_idle".
    auto clip_dir = clip.pet_dir / clip.clip_key;
    auto reply = co_await export_clip_zip(app, std::move(clip.clip_key), std::move(clip_dir));
    co_return reply;
}

asio::awaitable<ExportReply> export_local_action_raw(App& app, std::string pet_id, std::string clip_key) {
    auto clip = CO_TRY(exported_clip(app, pet_id, clip_key));
    // The raw video lies beside the clip directory, for example "sit_idle.mp4" next to "sit_idle".
    auto raw = clip.pet_dir / (clip.clip_key + ".mp4");
    auto reply = co_await export_raw_video(app, std::move(clip.clip_key), std::move(raw));
    co_return reply;
}

}  // namespace tovalin
