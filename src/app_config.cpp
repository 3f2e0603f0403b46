/*
 * Builds the application's fixed description and decides which shell commands a page may call.
 * make_application_context fills one value with the package data, the window list, the asset scope
 * and the updater settings; window() then finds an entry by its label. The permission check is
 * separate from that value: it reads the constant label list and key table, so a window added to
 * the context gets no commands until its label is in kWindowLabels too.
 */
#include "app_config.hpp"

#include <algorithm>

namespace tovalin {

const WindowConfig* ApplicationContext::window(std::string_view label) const {
    // The pointer returned refers to an element of `windows`, so it is valid only while the
    // context lives and the vector is not changed. An unknown label gives null.
    for (const auto& w : windows)
        if (w.label == label) return &w;
    return nullptr;
}

namespace {

// The common base of the small windows: hidden at creation, frameless, transparent, above other
// windows and absent from the taskbar. Fields not set here keep the WindowConfig defaults, notably
// shadow on, accept_first_mouse off and resizable off, and callers override what differs.
WindowConfig satellite(std::string label, std::string route, std::string title, double w, double h) {
    WindowConfig c;
    c.label = std::move(label);
    c.route = std::move(route);
    c.title = std::move(title);
    c.width = w;
    c.height = h;
    c.visible = false;
    c.focus = true;
    c.transparent = true;
    c.decorations = false;
    c.always_on_top = true;
    c.skip_taskbar = true;
    return c;
}

}  // namespace

ApplicationContext make_application_context() {
    ApplicationContext ctx;
    // Filled by position in the order of PackageInfo's fields. All six are strings, so two swapped
    // values would still compile.
    ctx.package = {"Tovalin", TOVALIN_VERSION, "com.tovalin.desktop", "tovalin-desktop", "Tovalin",
                   "Tovalin, a desktop pet that lives on your screen"};

    auto pet = satellite("pet", "/pet", "Tovalin", 360, 360);
    pet.accept_first_mouse = true;
    pet.shadow = true;

    // The panel starts from the plain defaults instead of satellite(), because it is an ordinary
    // window: visible from the start, decorated, listed in the taskbar and not kept on top.
    WindowConfig panel;
    panel.label = "control-panel";
    panel.route = "/pets";
    // The escapes spell UTF-8 bytes, three to a character: the twelve here make the four
    // characters named at the end of the line.
    panel.title = "Tovalin \xE6\x8E\xA7\xE5\x88\xB6\xE9\x9D\xA2\xE6\x9D\xBF";  // 控制面板
    panel.width = 996;
    panel.height = 728;
    panel.visible = true;
    panel.focus = true;
    panel.transparent = true;
    panel.decorations = true;
    panel.always_on_top = false;
    panel.skip_taskbar = false;
    panel.maximizable = false;
    panel.center = true;
    // Equal minimum and maximum pin the size to 996 × 728, in step with width and height above; a
    // new size has to change all of them.
    panel.min_width = panel.max_width = 996;
    panel.min_height = panel.max_height = 728;
    panel.overlay_title_bar = true;
    panel.hidden_title = true;

    auto menu = satellite("pet-menu", "/pet-menu", "Tovalin Menu", 220, 268);
    menu.accept_first_mouse = true;
    menu.shadow = false;
    auto scale = satellite("pet-scale", "/scale", "Tovalin Scale", 260, 44);
    auto bubble = satellite("pet-bubble", "/bubble", "Tovalin Bubble", 300, 160);
    // The bubble is the one satellite that does not ask for focus, so that showing it need not
    // take the keyboard from the window in use.
    bubble.focus = false;
    bubble.accept_first_mouse = true;
    bubble.shadow = false;
    // 托瓦林截图: the product's Chinese name followed by 截图.
    auto shot = satellite("screenshot", "/screenshot",
                          "\xE6\x89\x98\xE7\x93\xA6\xE6\x9E\x97\xE6\x88\xAA\xE5\x9B\xBE", 800, 600);
    // Unlike the other satellites, this window is opaque.
    shot.transparent = false;
    shot.shadow = false;
    auto pin = satellite("screenshot-pin", "/screenshot-pin", "\xE9\x92\x89\xE4\xBD\x8F\xE7\x9A\x84\xE6\x88\xAA\xE5\x9B\xBE",
                         320, 240);  // 钉住的截图
    pin.shadow = false;

    // The same seven labels, in the same order, as kWindowLabels. Windows are copied in here, so
    // later changes to the local variables would have no effect.
    ctx.windows = {pet, panel, menu, scale, bubble, shot, pin};
    // These are patterns whose leading variables are still unexpanded at this point; they are not
    // yet usable as paths.
    ctx.asset_scope = {"$APPLOCALDATA/**", "$APPDATA/**"};
    ctx.dev_url = "http://127.0.0.1:1420/";
    ctx.dist_dir = "../dist";
    ctx.external_binaries = {"binaries/ffmpeg", "binaries/ffprobe"};
    ctx.updater.endpoints = {TOVALIN_UPDATE_FEED};
    ctx.updater.pubkey = TOVALIN_UPDATE_PUBKEY;
    return ctx;
}

namespace {

// Ordered by key, byte by byte, so lookups can bisect. Every key is granted to the seven windows.
constexpr std::string_view kPermissionKeys[] = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:autostart|disable",
    "plugin:autostart|enable",
    "plugin:autostart|is_enabled",
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|close",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|hide",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|set_always_on_top",
    "plugin:window|set_focus",
    "plugin:window|set_ignore_cursor_events",
    "plugin:window|set_max_size",
    "plugin:window|set_maximizable",
    "plugin:window|set_min_size",
    "plugin:window|set_position",
    "plugin:window|set_resizable",
    "plugin:window|set_size",
    "plugin:window|set_title",
    "plugin:window|show",
    "plugin:window|start_dragging",
    "plugin:window|theme",
    "plugin:window|title",
};

}  // namespace

// The span views a constant array with static lifetime, so callers may keep it.
std::span<const std::string_view> permission_keys() { return kPermissionKeys; }

bool plugin_command_allowed(std::string_view key, std::string_view window_label, bool local_page) {
    // All three conditions must hold: a page the application serves itself, one of the known
    // window labels, and a listed key. A remote page is refused whatever window shows it.
    if (!local_page) return false;
    if (std::find(kWindowLabels.begin(), kWindowLabels.end(), window_label) == kWindowLabels.end()) return false;
    // The whole key must match; there are no wildcards or prefixes. The bisection relies on the
    // table's byte order, and a key inserted out of place could be refused although it is listed.
    // For example "set_as_window_menu" comes before "set_as_windows_menu_for_nsapp", because '_'
    // (0x5F) sorts below 's' (0x73).
    return std::binary_search(std::begin(kPermissionKeys), std::end(kPermissionKeys), key);
}

std::string acl_refusal_text(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

}  // namespace tovalin
