/*
 * Builds the application's configuration and derives the shell's view from it. The context is made
 * first, with the identity, the windows, the asset scope and the updater settings; the shell
 * configuration then copies the identity, development URL and icon out of it and adds the
 * callbacks that serve bundled pages, local files and decoded images. Local files and local images
 * share one lookup, so the folder and manifest checks apply to both. The window list is not copied
 * to the shell here: setup_app reads it from the context and creates the windows one by one.
 */
#include "program/config.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "assets/asset_protocol.hpp"
#include "assets/assets.hpp"
#include "core/build_info.hpp"
#include "core/dirs.hpp"
#include "core/http/client.hpp"
#include "core/try.hpp"
#include "media/manifest.hpp"
#include "media/png.hpp"
#include "media/webp.hpp"
#include "pet_library/pet_storage.hpp"
#include "program/bridge/permissions.hpp"
#include "web_api/service_origins.hpp"

namespace tovalin {

namespace {

// The common starting point of every window but the control panel: hidden, without decorations,
// always on top and kept out of the taskbar. Callers then override just the fields that differ, so
// a default changed here reaches six windows unless they set it themselves.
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

// The page build draws the icon from the logo into the asset table.
platform::RgbaImage default_window_icon() {
    // Any failure below gives an empty image instead of an error, so a missing or unreadable icon
    // does not stop the configuration from being built.
    auto asset = load_asset("/brand/window-icon.png");
    if (!asset) return {};
    auto frame = decode_png_rgba(asset->body, kWindowIconSide * kWindowIconSide);
    // Both sides are compared because a pixel count alone does not fix the shape: an image twice
    // as wide and half as high has the same number of pixels and is turned down here.
    if (!frame || frame->width != kWindowIconSide || frame->height != kWindowIconSide) return {};
    return {frame->width, frame->height, std::move(frame->pixels)};
}

}  // namespace

ApplicationContext make_application_context() {
    ApplicationContext ctx;
    const std::string running_version(build_info().version);
    ctx.package = {"Tovalin",         running_version, "com.tovalin.desktop",
                   "tovalin-desktop", "Tovalin",       "Tovalin, a desktop pet that lives on your screen"};

    auto pet = satellite("pet", "/pet", "Tovalin", 360, 360);
    pet.accept_first_mouse = true;
    pet.shadow = true;
    pet.hover_moves = false;
    pet.composited = true;
    pet.native_sprites = true;  // the frames, and its letters and symbols over them

    WindowConfig panel;
    panel.label = "control-panel";
    panel.route = "/pets";
    panel.close_hides = true;
    panel.automation_target = true;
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
    // Equal minimum and maximum hold the panel at 996 by 728. A new size has to be changed here
    // and in width and height above, or the limits and the initial size disagree.
    panel.min_width = panel.max_width = 996;
    panel.min_height = panel.max_height = 728;
    panel.overlay_title_bar = true;
    panel.hidden_title = true;

    auto menu = satellite("pet-menu", "/pet-menu", "Tovalin Menu", 220, 268);
    menu.accept_first_mouse = true;
    menu.shadow = false;
    menu.composited = true;  // fades and slides in
    auto scale = satellite("pet-scale", "/scale", "Tovalin Scale", 260, 44);
    scale.composited = true;  // the slider moves over a translucent panel
    auto bubble = satellite("pet-bubble", "/bubble", "Tovalin Bubble", 300, 160);
    bubble.composited = true;  // floats, translucent
    // Overrides the true that satellite() sets; the bubble is the only window in the list
    // configured without focus.
    bubble.focus = false;
    bubble.accept_first_mouse = true;
    bubble.shadow = false;
    // 托瓦林截图: the product's Chinese name followed by 截图.
    auto shot = satellite("screenshot", "/screenshot", "\xE6\x89\x98\xE7\x93\xA6\xE6\x9E\x97\xE6\x88\xAA\xE5\x9B\xBE",
                          800, 600);
    shot.transparent = false;
    shot.shadow = false;
    shot.close_command = "finish_screenshot";
    // Kept as JSON text, so nothing checks it at compile time: an edit must leave it valid JSON in
    // the form that finish_screenshot accepts.
    shot.close_command_args = R"({"input":{"action":"cancel"}})";
    shot.fullscreen_when_shown = true;
    shot.escape_closes = true;
    auto pin = satellite("screenshot-pin", "/screenshot-pin",
                         "\xE9\x92\x89\xE4\xBD\x8F\xE7\x9A\x84\xE6\x88\xAA\xE5\x9B\xBE", 320, 240);  // 钉住的截图
    pin.shadow = false;
    pin.close_command = "close_pinned_screenshot";
    pin.composited = true;  // its translucent toolbar comes and goes

    // The list takes copies, so changes to the local variables after this line would be lost. Its
    // order is also the order in which setup_app creates the windows.
    ctx.windows = {pet, panel, menu, scale, bubble, shot, pin};
    ctx.asset_scope = {"$APPLOCALDATA/**", "$APPDATA/**"};
    ctx.dev_url = "http://127.0.0.1:1420/";
    ctx.dist_dir = "../dist";
    ctx.external_binaries = {"binaries/ffmpeg", "binaries/ffprobe"};
    ctx.updater.endpoints = {std::string(build_info().update_feed)};
    ctx.updater.pubkey = build_info().update_pubkey;
    ctx.default_window_icon = default_window_icon();
    return ctx;
}

namespace {

// A local file of the asset URL path, as the asset scheme serves it.
Result<platform::ServedFile> served_local_file(std::string_view url_path) {
    // Without a data directory both lists stay empty and the resolver is given no folder to allow.
    // If only the pets folder cannot be determined, the data directory is still passed as a root.
    std::vector<std::filesystem::path> roots, pet_folders;
    if (auto d = app_data_dir()) {
        roots.push_back(*d);
        if (auto pets = pets_root(*d)) pet_folders.push_back(*pets);
    }
    // TRY returns the resolver's own error to the caller, while the failures further down all read
    // "not found". The resolved path is used to open the file and find its type; the manifest
    // check works on the path as it was requested.
    auto resolved = TRY(resolve_asset_path(url_path, roots, pet_folders));
    std::ifstream in(resolved, std::ios::binary);
    if (!in) return fail("not found");
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail("not found");
    // A clip frame reaches the page only when its header agrees with its manifest.
    if (!check_served_clip_frame(std::filesystem::path(percent_decode_lenient(url_path)).lexically_normal(), body))
        return fail("not found");
    // Worked out before the next line moves the body away, since the type depends on the content
    // as well as the path.
    std::string mime = mime_for(resolved.string(), body);
    return platform::ServedFile{std::move(body), std::move(mime)};
}

}  // namespace

platform::ShellConfig make_shell_config(const ApplicationContext& context) {
    platform::ShellConfig shell;
    shell.product_name = context.package.product_name;
    shell.version = context.package.version;
    shell.identifier = context.package.identifier;
    shell.dev_url = context.dev_url;
    // A path that is not in the asset table gives nullopt, not an error text.
    shell.page = [](std::string_view path) -> std::optional<platform::ServedFile> {
        auto asset = load_asset(path);
        if (!asset) return std::nullopt;
        return platform::ServedFile{std::move(asset->body), std::move(asset->mime)};
    };
    shell.page_csp = kPageCsp;
    shell.local_file = served_local_file;
    shell.local_image = [](std::string_view url_path) -> Result<platform::RgbaImage> {
        // Going through served_local_file means an image passes the same checks as a plain file
        // before it is decoded. A PNG from an allowed folder is then refused by its type.
        auto file = TRY(served_local_file(url_path));
        if (file.mime != "image/webp") return fail("not a WebP image");
        auto frame = TRY(decode_webp_rgba(file.body));
        return platform::RgbaImage{frame.width, frame.height, std::move(frame.pixels)};
    };
    shell.plugin_allowed = plugin_command_allowed;
    shell.window_icon = context.default_window_icon;
    // A development build's pages load the stand-in's media over HTTPS with its test
    // certificate; the back end trusts it through TOVALIN_CA_BUNDLE, the web view for the
    // stand-in's (loopback) host alone. Release builds never read either.
    if (build_info().overrides_allowed) {
        // The two certificate fields are set together or not at all. An unset or empty variable, a
        // CDN URL that does not parse, a scheme other than https or a host that is not loopback
        // leaves both at their defaults.
        const char* bundle = std::getenv("TOVALIN_CA_BUNDLE");
        auto cdn = parse_url(service_origins().cdn);
        if (bundle && *bundle && cdn && cdn->scheme == "https" && is_loopback_host(*cdn)) {
            shell.trusted_cert_file = bundle;
            shell.trusted_cert_host = cdn->host;
        }
    }
    return shell;
}

}  // namespace tovalin
