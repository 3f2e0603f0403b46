#include "database/startup.hpp"

#include <cstdio>

#include "app.hpp"
#include "database.hpp"
#include "database/launch_at_login.hpp"
#include "database/pet_actions.hpp"
#include "database/preference_hooks.hpp"
#include "database/preferences.hpp"
#include "debug_log.hpp"

namespace tovalin {

Status setup_database(App& app, const std::filesystem::path& data_dir) {
    auto database = open_and_migrate_database(data_dir);
    if (!database) return fail("database initialization failed: {}", database.error());
    if (auto repaired = repair_playable_paths(**database); !repaired)
        return fail("asset reconciliation failed: {}", repaired.error());
    app.manage(std::move(*database));
    return {};
}

void apply_startup_preferences(App& app) {
    ensure_launch_at_login_facility(app);
    auto prefs = load_preferences_snapshot(app);
    auto snapshot = prefs ? std::move(*prefs) : default_preferences_snapshot();
    if (auto shortcut = register_screenshot_shortcut_via_hook(app, snapshot.screenshot_shortcut); !shortcut) {
        auto fallback = register_screenshot_shortcut_via_hook(app, default_preferences_snapshot().screenshot_shortcut);
        append_native_trace(app, fmt::format("[native] screenshot-shortcut-fallback stored={:?} error={:?} default={}",
                                             snapshot.screenshot_shortcut, shortcut.error(),
                                             fallback ? std::string("ok") : "err(" + fallback.error() + ")"));
    }
    if (auto synced = sync_launch_at_login(app, snapshot.launch_at_login); !synced) {
        auto line = fmt::format("launch at login sync failed: {}\n", synced.error());
        std::fputs(line.c_str(), stderr);
    }
}

}  // namespace tovalin
