/*
 * Pins the fixed tables the desktop program is built from: its windows and package data, and which
 * plugin commands a window may run. The first test builds the application context and compares its
 * window list by index with a literal table, so reordering the windows fails it just as a changed
 * property does. The other two read the permission table, first its size and order, then the
 * answers it gives for a command key, a window label and whether the page is local.
 */
#include "program/config.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "program/bridge/permissions.hpp"

using namespace tovalin;

TEST(AppConfig, SevenWindowsInCreationOrder) {
    auto ctx = make_application_context();
    struct Row {
        const char* label;
        const char* route;
        const char* title;
        double w, h;
        bool visible, focus, transparent, decorations, on_top, skip_taskbar;
        // through the engine's compositor: the transparent windows whose content moves
        bool composited;
    };
    const Row expected[] = {
        {"pet", "/pet", "Tovalin", 360, 360, false, true, true, false, true, true, true},
        {"control-panel", "/pets", "Tovalin \xE6\x8E\xA7\xE5\x88\xB6\xE9\x9D\xA2\xE6\x9D\xBF", 996, 728, true, true,
         true, true, false, false, false},
        {"pet-menu", "/pet-menu", "Tovalin Menu", 220, 268, false, true, true, false, true, true, true},
        {"pet-scale", "/scale", "Tovalin Scale", 260, 44, false, true, true, false, true, true, true},
        {"pet-bubble", "/bubble", "Tovalin Bubble", 300, 160, false, false, true, false, true, true, true},
        {"screenshot", "/screenshot", "\xE6\x89\x98\xE7\x93\xA6\xE6\x9E\x97\xE6\x88\xAA\xE5\x9B\xBE", 800, 600, false,
         true, false, false, true, true, false},
        {"screenshot-pin", "/screenshot-pin", "\xE9\x92\x89\xE4\xBD\x8F\xE7\x9A\x84\xE6\x88\xAA\xE5\x9B\xBE", 320, 240,
         false, true, true, false, true, true, true},
    };
    // This has to stop the test: the loop indexes expected with the context's count, so a longer
    // window list would read past the array.
    ASSERT_EQ(ctx.windows.size(), std::size(expected));
    for (std::size_t i = 0; i < ctx.windows.size(); ++i) {
        const auto& w = ctx.windows[i];
        const auto& e = expected[i];
        SCOPED_TRACE(e.label);
        EXPECT_EQ(w.label, e.label);
        EXPECT_EQ(w.route, e.route);
        EXPECT_EQ(w.title, e.title);
        EXPECT_EQ(w.width, e.w);
        EXPECT_EQ(w.height, e.h);
        EXPECT_EQ(w.visible, e.visible);
        EXPECT_EQ(w.focus, e.focus);
        EXPECT_EQ(w.transparent, e.transparent);
        EXPECT_EQ(w.decorations, e.decorations);
        EXPECT_EQ(w.always_on_top, e.on_top);
        EXPECT_EQ(w.skip_taskbar, e.skip_taskbar);
        EXPECT_EQ(w.composited, e.composited);
        // only the pet's frames are drawn by a native layer under its view
        EXPECT_EQ(w.native_sprites, w.label == "pet");
        EXPECT_FALSE(w.resizable);
    }
    const auto* panel = ctx.window("control-panel");
    EXPECT_TRUE(panel->center);
    EXPECT_FALSE(panel->maximizable);
    // These limits equal the window's own size in the table, 996 by 728, so a new panel size has
    // to be entered in both places.
    EXPECT_EQ(panel->min_width, 996);
    EXPECT_EQ(panel->max_height, 728);
    EXPECT_EQ(ctx.package.version, "2.3.5");
    EXPECT_EQ(ctx.package.identifier, "com.tovalin.desktop");
    EXPECT_EQ(ctx.updater.endpoints.size(), 1u);
    EXPECT_TRUE(ctx.updater.endpoints[0].ends_with("/download/desktop/latest.json"));
}

TEST(Permissions, TableIsSortedAndCountsPerPlugin) {
    auto keys = permission_keys();
    EXPECT_EQ(keys.size(), 112u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // The prefix passed in ends with the bar, so a plugin whose name merely begins with the same
    // word is not counted. The five counts below add up to 88 of the 112 keys; the other 24 are
    // checked only through the total.
    auto count = [&](std::string_view plugin) {
        return std::count_if(keys.begin(), keys.end(), [&](auto k) { return k.starts_with(plugin); });
    };
    EXPECT_EQ(count("plugin:app|"), 8);
    EXPECT_EQ(count("plugin:menu|"), 22);
    EXPECT_EQ(count("plugin:tray|"), 12);
    EXPECT_EQ(count("plugin:window|"), 42);
    EXPECT_EQ(count("plugin:webview|"), 4);
}

TEST(Permissions, GrantsAndRefusals) {
    struct Case {
        const char* key;
        const char* window;
        bool local;
        bool allowed;
    };
    // Rights depend on the window as well as the command: pet-bubble may take the focus but may
    // not minimize. The last two rows ask for set_focus, which the first row grants, so a known
    // key alone is not enough for a grant.
    const Case cases[] = {
        {"plugin:window|set_focus", "pet-bubble", true, true},
        {"plugin:window|set_title", "control-panel", true, true},
        {"plugin:event|listen", "pet", true, true},
        {"plugin:window|set_decorations", "pet-bubble", true, false},
        {"plugin:window|minimize", "pet-bubble", true, false},
        {"plugin:window|create", "control-panel", true, false},
        {"plugin:clipboard-manager|write_image", "screenshot", true, false},
        {"plugin:global-shortcut|register", "control-panel", true, false},
        {"plugin:updater|check", "control-panel", true, false},
        {"plugin:window|set_focus", "pet", false, false},          // remote page: nothing
        {"plugin:window|set_focus", "other-window", true, false},  // unknown label
    };
    for (const auto& c : cases) EXPECT_EQ(plugin_command_allowed(c.key, c.window, c.local), c.allowed) << c.key;
    EXPECT_EQ(platform::acl_refusal_text("plugin:window|minimize"),
              "Command plugin:window|minimize not allowed by ACL");
}
