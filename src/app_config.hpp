#pragma once
// The compiled-in description of the application: identity, the seven windows, the asset
// scope, the updater settings and the per-window permission table of the shell's own commands.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tovalin {

struct WindowConfig {
    std::string label;
    std::string route;  // hash route of index.html, e.g. "/pet"
    std::string title;
    double width = 0;
    double height = 0;
    bool visible = false;
    bool focus = true;
    bool transparent = true;
    bool decorations = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool accept_first_mouse = false;
    bool shadow = true;
    bool resizable = false;
    bool maximizable = true;
    bool center = false;
    std::optional<double> min_width, min_height, max_width, max_height;
    // "overlay" title bar: the page draws its own header under the window buttons.
    bool overlay_title_bar = false;
    bool hidden_title = false;
};

struct PackageInfo {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    std::string authors;
    std::string description;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
};

struct ApplicationContext {
    PackageInfo package;
    std::vector<WindowConfig> windows;
    // The asset protocol serves files below these scopes only.
    std::vector<std::string> asset_scope;
    std::string dev_url;   // used by development builds instead of the asset table
    std::string dist_dir;  // relative to the configuration directory
    std::vector<std::string> external_binaries;
    UpdaterSettings updater;

    const WindowConfig* window(std::string_view label) const;
};

// Built once at start-up (on its own thread with an 8 MiB stack, see run()).
ApplicationContext make_application_context();

// The shell's plug-in commands that pages may call: "plugin:{name}|{command}" keys, granted
// to the seven window labels for pages that the application serves itself.
std::span<const std::string_view> permission_keys();
bool plugin_command_allowed(std::string_view key, std::string_view window_label, bool local_page);
// "Command {} not allowed by ACL"
std::string acl_refusal_text(std::string_view key);

inline constexpr std::array<std::string_view, 7> kWindowLabels = {
    "pet", "control-panel", "pet-menu", "pet-scale", "pet-bubble", "screenshot", "screenshot-pin"};

}  // namespace tovalin
