#pragma once
// The application's directories on Linux (XDG base directories, identifier com.tovalin.desktop).
#include <filesystem>
#include <optional>

namespace tovalin {

inline constexpr const char* kAppIdentifier = "com.tovalin.desktop";

// $XDG_DATA_HOME/com.tovalin.desktop, default ~/.local/share/com.tovalin.desktop.
std::optional<std::filesystem::path> app_data_dir();
// $XDG_CACHE_HOME/com.tovalin.desktop, default ~/.cache/com.tovalin.desktop.
std::optional<std::filesystem::path> app_cache_dir();
// $XDG_STATE_HOME/com.tovalin.desktop, default ~/.local/state/com.tovalin.desktop.
std::optional<std::filesystem::path> app_log_dir();
// $XDG_CONFIG_HOME, default ~/.config.
std::optional<std::filesystem::path> user_config_dir();

}  // namespace tovalin
