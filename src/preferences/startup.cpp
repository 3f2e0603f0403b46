/*
 * Brings the system in line with the stored preferences at launch. The launch-at-login facility is
 * set up before anything else, and its sync comes last, using the same snapshot as the shortcut.
 */
#include "preferences/startup.hpp"

#include <cstdio>

#include "app/app.hpp"
#include "core/log.hpp"
#include "preferences/launch_at_login.hpp"
#include "preferences/preferences.hpp"
#include "preferences/screenshot_shortcut.hpp"

namespace tovalin {

void apply_startup_preferences(App& app) {
    ensure_launch_at_login_facility(app);
    auto prefs = load_preferences_snapshot(app);
    auto snapshot = prefs ? std::move(*prefs) : default_preferences_snapshot();
    auto& shortcut = app.port<ScreenshotShortcut>();
    // If the stored accelerator is refused, the default is tried once. The trace line records both
    // outcomes, and the login sync below runs either way.
    if (auto stored = shortcut.register_accelerator(snapshot.screenshot_shortcut); !stored) {
        auto fallback = shortcut.register_accelerator(default_preferences_snapshot().screenshot_shortcut);
        DebugLog::trace.write(fmt::format("[native] screenshot-shortcut-fallback stored={:?} error={:?} default={}",
                                          snapshot.screenshot_shortcut, stored.error(),
                                          fallback ? std::string("ok") : "err(" + fallback.error() + ")"));
    }
    if (auto synced = sync_launch_at_login(app, snapshot.launch_at_login); !synced) {
        auto line = fmt::format("launch at login sync failed: {}\n", synced.error());
        std::fputs(line.c_str(), stderr);
    }
}

}  // namespace tovalin
