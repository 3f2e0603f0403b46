#include "media/manifest.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/try.hpp"

namespace tovalin {

namespace {

Result<std::uint32_t> read_u32(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return fail("missing field `{}`", key);
    auto v = to_result(json_read_u32(*it));
    if (!v) return fail("{} (field `{}`)", v.error(), key);
    return v;
}

std::uint64_t modified_ms(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
           static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

}  // namespace

std::string path_text(const std::filesystem::path& p) {
    auto quoted = Json(p.native()).dump(-1, ' ', false, Json::error_handler_t::replace);
    auto back = Json::parse(quoted);
    return back.get<std::string>();
}

std::string frame_file_name(std::size_t index) {
    return fmt::format("{:04}.webp", index);
}

std::string manifest_text(const Manifest& m) {
    Json j;
    j["version"] = 1;
    j["clipKey"] = m.clip_key;
    j["fps"] = m.fps;
    j["width"] = m.width;
    j["height"] = m.height;
    j["frames"] = m.frames;
    j["taskId"] = m.task_id ? Json(*m.task_id) : Json(nullptr);
    return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

Status write_clip_manifest(const std::filesystem::path& clip_dir, const Manifest& manifest) {
    auto text = manifest_text(manifest);
    std::FILE* f = std::fopen((clip_dir / kManifestFileName).c_str(), "wb");
    if (!f) return fail(std::strerror(errno));
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    int err = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) return fail(std::strerror(err));
    return {};
}

Result<Manifest> parse_clip_manifest(std::string_view bytes) {
    std::optional<std::string> duplicate;
    std::set<std::string> seen;
    Json root;
    try {
        root = Json::parse(bytes.begin(), bytes.end(), [&](int depth, Json::parse_event_t event, Json& parsed) {
            if (depth == 1 && event == Json::parse_event_t::key) {
                auto key = parsed.get<std::string>();
                if (!seen.insert(key).second && !duplicate) duplicate = key;
            }
            return true;
        });
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
    if (!root.is_object()) return fail("invalid type: {}, expected struct Manifest", json_value_description(root));
    if (duplicate) return fail("duplicate field `{}`", *duplicate);

    Manifest m;
    auto version = read_u32(root, "version");
    if (!version) return std::unexpected(version.error());
    m.version = *version;
    auto key = root.find("clipKey");
    if (key == root.end()) return fail("missing field `clipKey`");
    if (!key->is_string())
        return fail("invalid type: {}, expected a string (field `clipKey`)", json_value_description(*key));
    m.clip_key = key->get<std::string>();
    for (auto [name, slot] : {std::pair{"fps", &m.fps}, {"width", &m.width}, {"height", &m.height}}) {
        auto v = TRY(read_u32(root, name));
        *slot = v;
    }
    auto frames = root.find("frames");
    if (frames == root.end()) return fail("missing field `frames`");
    if (!frames->is_array())
        return fail("invalid type: {}, expected a sequence (field `frames`)", json_value_description(*frames));
    for (const auto& f : *frames) {
        if (!f.is_string())
            return fail("invalid type: {}, expected a string (field `frames`)", json_value_description(f));
        m.frames.push_back(f.get<std::string>());
    }
    if (auto task = root.find("taskId"); task != root.end() && !task->is_null()) {
        if (!task->is_string())
            return fail("invalid type: {}, expected a string (field `taskId`)", json_value_description(*task));
        m.task_id = task->get<std::string>();
    }
    return m;
}

Result<LocalActionClip> read_clip_manifest(const std::filesystem::path& pet_dir, const std::filesystem::path& clip_dir,
                                           std::string_view expected_clip_key) {
    auto manifest_path = clip_dir / kManifestFileName;
    auto bytes = TRY(read_file(manifest_path));
    auto parsed = TRY(parse_clip_manifest(bytes));
    const auto& m = parsed;
    if (m.version != 1 || m.clip_key != expected_clip_key || m.fps < 1 || m.fps > 30 || m.width == 0 || m.height == 0 ||
        std::max(m.width, m.height) > 512 || m.frames.empty() || m.frames.size() > 10000)
        return fail("Invalid WebP manifest");

    LocalActionClip clip;
    for (std::size_t i = 0; i < m.frames.size(); ++i) {
        if (m.frames[i] != frame_file_name(i)) return fail("Invalid WebP frame order");
        auto frame_path = clip_dir / m.frames[i];
        // The container header is all the check needs; frames are never read whole here.
        auto frame = TRY(read_file_prefix(frame_path, 12));
        if (frame.size() < 12 || frame.compare(0, 4, "RIFF") != 0 || frame.compare(8, 4, "WEBP") != 0)
            return fail("Missing or invalid WebP frame");
        clip.frames.push_back(path_text(frame_path));
    }
    clip.clip_key = std::string(expected_clip_key);
    clip.path = path_text(manifest_path);
    clip.manifest_path = clip.path;
    clip.updated_at_ms = modified_ms(manifest_path);
    auto raw = pet_dir / (std::string(expected_clip_key) + ".mp4");
    std::error_code ec;
    if (std::filesystem::is_regular_file(raw, ec)) clip.raw_path = path_text(raw);
    clip.task_id = m.task_id;
    clip.fps = m.fps;
    clip.width = m.width;
    clip.height = m.height;
    return clip;
}

Status has_valid_clip_manifest(const std::filesystem::path& pet_dir, std::string_view clip_key) {
    auto clip = TRY(read_clip_manifest(pet_dir, pet_dir / std::string(clip_key), clip_key));
    return {};
}

}  // namespace tovalin
