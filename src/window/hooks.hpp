#pragma once
// What the pet's windows take from subsystems that are built elsewhere (the update gate, the
// preferences), as hooks the set-up hook fills in, and the per-application cells of the
// window modules.
#include <functional>
#include <memory>
#include <string_view>

#include "app/app.hpp"
#include "core/result.hpp"

namespace tovalin {

inline constexpr std::string_view kUpdateRequiredText = "Tovalin must be updated before you can use this feature.";

struct WindowHooks {
    // The update-required flag; unset: no updater is present, so no update can be required.
    std::function<bool()> update_required;
    // The `clickThrough` preference as stored now.
    std::function<Result<bool>()> click_through_preference;
};

// The window modules' process-wide records live in one instance per application handle,
// created on first use.
template <class T>
T& window_cell(App& app) {
    if (T* cell = app.try_state<T>()) return *cell;
    return app.manage(std::make_unique<T>());
}

inline WindowHooks& window_hooks(App& app) {
    return window_cell<WindowHooks>(app);
}

inline bool update_required(App& app) {
    auto& hooks = window_hooks(app);
    return hooks.update_required && hooks.update_required();
}

inline Result<bool> click_through_preference(App& app) {
    auto& hooks = window_hooks(app);
    if (!hooks.click_through_preference) return fail("preferences are not available");
    return hooks.click_through_preference();
}

}  // namespace tovalin
