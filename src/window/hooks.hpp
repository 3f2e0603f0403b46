#pragma once
// What the pet's windows read of the preferences, and the per-application cells of the window
// modules.
#include <functional>
#include <memory>
#include <string_view>

#include "app/app.hpp"
#include "app/update_gate.hpp"
#include "core/result.hpp"
#include "preferences/preferences.hpp"

namespace tovalin {

// The window modules' process-wide records live in one instance per application handle,
// created on first use.
template <class T>
T& window_cell(App& app) {
    if (T* cell = app.try_state<T>()) return *cell;
    return app.manage(std::make_unique<T>());
}

// The `clickThrough` preference as stored now.
inline Result<bool> click_through_preference(App& app) {
    auto stored = load_preferences_snapshot(app);
    if (!stored) return fail(stored.error());
    return stored->click_through;
}

}  // namespace tovalin
