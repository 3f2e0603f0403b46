/*
 * Works out per-user folders from environment variables alone: base_dir picks the base folder and
 * under appends the application identifier. The disk is not touched, so a returned path may not
 * exist yet.
 */
#include "core/dirs.hpp"

#include <cstdlib>

namespace tovalin {
namespace {

// An XDG variable counts only when it holds an absolute path; otherwise HOME + fallback.
std::optional<std::filesystem::path> base_dir(const char* variable, const char* fallback) {
    if (const char* v = std::getenv(variable); v && *v == '/') return std::filesystem::path(v);
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return std::filesystem::path(home) / fallback;
}

// An absent base stays absent, so the caller gets nullopt when neither the XDG variable nor HOME
// is usable.
std::optional<std::filesystem::path> under(std::optional<std::filesystem::path> base) {
    if (!base) return std::nullopt;
    return *base / kAppIdentifier;
}

}  // namespace

std::optional<std::filesystem::path> app_data_dir() {
    return under(base_dir("XDG_DATA_HOME", ".local/share"));
}
std::optional<std::filesystem::path> app_cache_dir() {
    return under(base_dir("XDG_CACHE_HOME", ".cache"));
}
std::optional<std::filesystem::path> app_log_dir() {
    return under(base_dir("XDG_STATE_HOME", ".local/state"));
}
std::optional<std::filesystem::path> user_config_dir() {
    return base_dir("XDG_CONFIG_HOME", ".config");
}

}  // namespace tovalin
