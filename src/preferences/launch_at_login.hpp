#pragma once
// Launch at login: the facility registered for the process and the function that makes the
// system registration follow a value.
#include <memory>

#include "core/result.hpp"
#include "platform/autostart.hpp"

namespace tovalin {

class App;

// The managed state holding the platform facility for the life of the process.
struct LaunchAtLoginFacility {
    explicit LaunchAtLoginFacility(std::unique_ptr<platform::Autostart> f) : facility(std::move(f)) {}
    std::unique_ptr<platform::Autostart> facility;
};

// Registers the XDG autostart facility unless one is registered already (tests register theirs).
void ensure_launch_at_login_facility(App& app);

// Enables or disables the registration; a missing facility is a broken invariant.
Status apply_launch_at_login(const App& app, bool enabled);
// The set-up hook's call with the stored preference.
Status sync_launch_at_login(const App& app, bool enabled);

}  // namespace tovalin
