#pragma once
// What the application tells the shell: each window's configuration, the identity its pages
// may read, where pages and local files come from, and which of the shell's own commands a
// page may call. The shell knows no window by name; behaviour specific to one window is a
// field here.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/screen_capture.hpp"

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
    // The close button hides the window; the process keeps running.
    bool close_hides = false;
    // The view a remote-automation session drives (the first window's otherwise).
    bool automation_target = false;
    // A close request runs this page command from the window (arguments as JSON text) and
    // keeps the window; empty: the request closes it.
    std::string close_command;
    std::string close_command_args = "{}";
    // Escape runs the close command too, taken by the native window before the view: the
    // view's first key after the window is shown can be lost while the page is still being told
    // that it has the focus.
    bool escape_closes = false;
    // Shown full screen on the monitor it was placed on, so window managers put it over their
    // panels; hiding leaves full screen.
    bool fullscreen_when_shown = false;
    // Off: pointer moves and crossings reach the page only while a button is held (a drag);
    // presses, releases and the wheel always do. For a page that never reacts to hovering. Nor
    // does the pointer merely being over such a window give it the keyboard focus (X's
    // PointerRoot focus, with no window manager running); an explicit focus still does.
    bool hover_moves = true;
    // Drawn through the web engine's compositor. For a transparent window whose content moves
    // or fades: the engine's painter without it takes each update in by blending it over what
    // the window held, so pixels that turn transparent keep what was drawn there before.
    // Windows that are opaque where their content changes leave it off; it costs CPU.
    bool composited = false;
    // The page hands the frame it shows to a native layer under its view (a message without a
    // reply, "sprite"), which draws it from the asset files, with the page's own images that
    // follow it (letters, symbols) over it; the view stays transparent there.
    bool native_sprites = false;
};

}  // namespace tovalin

namespace tovalin::platform {

// Pages are served under kPageScheme ("tovalin://localhost/…"), local files under kAssetScheme.
inline constexpr const char* kAssetScheme = "asset";
inline constexpr const char* kPageScheme = "tovalin";

struct ServedFile {
    std::string body;
    std::string mime;
};

// A shell plug-in command ("plugin:{name}|{command}") a page asks for: allowed or not.
using PluginGate = std::function<bool(std::string_view key, std::string_view window_label, bool local_page)>;

struct ShellConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string dev_url;  // development builds load pages from here
    // A page by its path ("/index.html"); nullopt when there is none.
    std::function<std::optional<ServedFile>(std::string_view path)> page;
    // The content-security policy sent with HTML pages.
    std::string page_csp;
    // A local file by the path part of its asset URL; the error text is the 404 body.
    std::function<Result<ServedFile>(std::string_view url_path)> local_file;
    // The same file decoded into pixels (the native sprite layer's frames), with the same checks.
    std::function<Result<RgbaImage>(std::string_view url_path)> local_image;
    PluginGate plugin_allowed;
    // The icon of every window that sets none of its own (empty: the desktop's default).
    RgbaImage window_icon;
    // Development builds only: the certificates of a PEM file that the web view accepts for
    // this one host (the local stand-in's test certificate); empty in every other build.
    std::string trusted_cert_file;
    std::string trusted_cert_host;
};

}  // namespace tovalin::platform
