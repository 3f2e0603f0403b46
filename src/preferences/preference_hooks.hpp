#pragma once
// Follow-ups of a preferences patch that other subsystems own (the tray menu, the screenshot
// shortcut). Their owners fill the slots during set-up; an empty slot does nothing.
#include <functional>
#include <mutex>
#include <string_view>

#include "core/result.hpp"

namespace tovalin {

class App;

struct PreferenceHooks {
    std::mutex mutex;
    std::function<void(App&)> refresh_tray;
    std::function<Status(App&, std::string_view accelerator)> register_screenshot_shortcut;
};

// The hooks of this application (registered on first use).
PreferenceHooks& preference_hooks(App& app);
void set_refresh_tray_hook(App& app, std::function<void(App&)> hook);
void set_screenshot_shortcut_hook(App& app, std::function<Status(App&, std::string_view)> hook);

void refresh_tray_via_hook(App& app);
// Success when no owner has filled the slot.
Status register_screenshot_shortcut_via_hook(App& app, std::string_view accelerator);

}  // namespace tovalin
