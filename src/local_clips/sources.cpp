#include "local_clips/sources.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/digest.hpp"
#include "core/fs.hpp"
#include "core/try.hpp"

namespace tovalin {

Status check_clip_key_path_component(std::string_view clip_key) {
    if (clip_key.empty() || clip_key == "." || clip_key == ".." || clip_key.find('/') != std::string_view::npos ||
        clip_key.find('\0') != std::string_view::npos)
        return fail("Invalid action key: {}", clip_key);
    return {};
}

Status remove_action_sources(const std::filesystem::path& pet_dir, std::string_view clip_key) {
    TRY(check_clip_key_path_component(clip_key));
    auto dir = pet_dir / ".sources" / std::filesystem::path(std::string(clip_key));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail("{}", ec.message());
    return {};
}

std::optional<std::filesystem::path> source_cache_path(const std::filesystem::path& pet_dir, std::string_view clip_key,
                                                       const std::optional<std::string>& task_id,
                                                       const std::optional<std::string>& url, bool strip) {
    if (!check_clip_key_path_component(clip_key)) return std::nullopt;
    const char* prefix = task_id ? "task" : "url";
    const std::string* named = task_id ? &*task_id : url ? &*url : nullptr;
    if (!named) return std::nullopt;
    auto name = fmt::format("{}-{}.{}", prefix, hex_lower_sha256(*named), strip ? "png" : "mp4");
    return pet_dir / ".sources" / std::filesystem::path(std::string(clip_key)) / name;
}

std::optional<std::filesystem::path> find_cached_action_source(const std::filesystem::path& pet_dir,
                                                               std::string_view clip_key,
                                                               const std::optional<std::string>& task_id,
                                                               const std::optional<std::string>& url) {
    if (!check_clip_key_path_component(clip_key)) return std::nullopt;
    std::filesystem::path path;
    if (auto cached = source_cache_path(pet_dir, clip_key, task_id, url, false))
        path = std::move(*cached);
    else
        path = pet_dir / (std::string(clip_key) + ".mp4");
    if (!sniff_video_container(path)) return std::nullopt;
    return path;
}

bool sniff_video_container(const std::filesystem::path& path) {
    // The stream read retries interrupted reads.
    auto head = read_file_prefix(path, 12);
    if (!head || head->size() < 12) return false;
    static constexpr std::string_view kEbml("\x1A\x45\xDF\xA3", 4);
    return std::string_view(*head).substr(4, 4) == "ftyp" || std::string_view(*head).substr(0, 4) == kEbml;
}

}  // namespace tovalin
