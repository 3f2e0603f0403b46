/*
 * Holds two replaceable callbacks in the application's state, through which preference code
 * refreshes the tray and registers the shortcut. Setters and callers both go through
 * `preference_hooks`, which creates the empty slots on first use, so a call may come before its
 * hook is set.
 */
#include "preferences/preference_hooks.hpp"

#include "app/app.hpp"

namespace tovalin {

PreferenceHooks& preference_hooks(App& app) {
    if (auto* hooks = app.try_state<PreferenceHooks>()) return *hooks;
    return app.manage(std::make_unique<PreferenceHooks>());
}

void set_refresh_tray_hook(App& app, std::function<void(App&)> hook) {
    auto& hooks = preference_hooks(app);
    std::lock_guard lock(hooks.mutex);
    hooks.refresh_tray = std::move(hook);
}

void set_screenshot_shortcut_hook(App& app, std::function<Status(App&, std::string_view)> hook) {
    auto& hooks = preference_hooks(app);
    std::lock_guard lock(hooks.mutex);
    hooks.register_screenshot_shortcut = std::move(hook);
}

// The slot is copied out so that a hook never runs under the slot lock.
void refresh_tray_via_hook(App& app) {
    auto& hooks = preference_hooks(app);
    std::function<void(App&)> hook;
    {
        std::lock_guard lock(hooks.mutex);
        // If the hook is replaced after this copy, the call in progress still runs the old one.
        hook = hooks.refresh_tray;
    }
    if (hook) hook(app);
}

Status register_screenshot_shortcut_via_hook(App& app, std::string_view accelerator) {
    auto& hooks = preference_hooks(app);
    std::function<Status(App&, std::string_view)> hook;
    {
        std::lock_guard lock(hooks.mutex);
        hook = hooks.register_screenshot_shortcut;
    }
    // With no hook set, the registration counts as successful.
    return hook ? hook(app, accelerator) : Status{};
}

}  // namespace tovalin
