/*
 * Keeps one autostart facility in the application's state and switches it on or off;
 * `ensure_launch_at_login_facility` or a registration of one's own must come before the other two
 * calls.
 */
#include "preferences/launch_at_login.hpp"

#include "app/app.hpp"

namespace tovalin {

void ensure_launch_at_login_facility(App& app) {
    if (!app.try_state<LaunchAtLoginFacility>())
        app.manage(std::make_unique<LaunchAtLoginFacility>(platform::make_xdg_autostart()));
}

Status apply_launch_at_login(const App& app, bool enabled) {
    auto& facility = *app.state<LaunchAtLoginFacility>().facility;
    return enabled ? facility.enable() : facility.disable();
}

Status sync_launch_at_login(const App& app, bool enabled) {
    return apply_launch_at_login(app, enabled);
}

}  // namespace tovalin
