#include "local_clips/sources.hpp"

#include <system_error>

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

}  // namespace tovalin
