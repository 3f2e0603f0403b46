#pragma once
// Launch at login: the system registration that starts the application when the user logs in.
#include <memory>

#include "core/result.hpp"

namespace tovalin::platform {

class Autostart {
public:
    virtual ~Autostart() = default;
    // Enabling when enabled and disabling when nothing is registered both succeed.
    virtual Status enable() = 0;
    virtual Status disable() = 0;
    virtual bool is_enabled() const = 0;
};

// The XDG autostart entry $XDG_CONFIG_HOME/autostart/com.tovalin.desktop.desktop, starting
// the running executable.
std::unique_ptr<Autostart> make_xdg_autostart();

}  // namespace tovalin::platform
