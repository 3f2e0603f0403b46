#include "preferences/startup.hpp"

#include <cstdio>

#include "app/app.hpp"
#include "preferences/launch_at_login.hpp"
#include "preferences/preference_hooks.hpp"
#include "preferences/preferences.hpp"

namespace tovalin {

void apply_startup_preferences(App& app) {
    ensure_launch_at_login_facility(app);
    auto prefs = load_preferences_snapshot(app);
    auto snapshot = prefs ? std::move(*prefs) : default_preferences_snapshot();
    if (!register_screenshot_shortcut_via_hook(app, snapshot.screenshot_shortcut))
        (void)register_screenshot_shortcut_via_hook(app, default_preferences_snapshot().screenshot_shortcut);
    if (auto synced = sync_launch_at_login(app, snapshot.launch_at_login); !synced) {
        auto line = fmt::format("launch at login sync failed: {}\n", synced.error());
        std::fputs(line.c_str(), stderr);
    }
}

}  // namespace tovalin
