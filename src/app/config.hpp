#pragma once
// The compiled-in description of the application as its subsystems read it: identity, the
// seven windows, the asset scope and the updater settings (built by program/config.hpp).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "platform/config.hpp"

namespace tovalin {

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
    // 32 × 32 RGBA, the logo's mascot: the icon of every window (empty when the pages were
    // built without it).
    platform::RgbaImage default_window_icon;

    const WindowConfig* window(std::string_view label) const {
        for (const auto& w : windows)
            if (w.label == label) return &w;
        return nullptr;
    }
};

inline constexpr std::uint32_t kWindowIconSide = 32;

inline constexpr std::array<std::string_view, 7> kWindowLabels = {
    "pet", "control-panel", "pet-menu", "pet-scale", "pet-bubble", "screenshot", "screenshot-pin"};

}  // namespace tovalin
