#pragma once
// The per-application cells of the window modules.
#include <memory>

#include "app/app.hpp"

namespace tovalin {

// The window modules' process-wide records live in one instance per application handle,
// created on first use.
template <class T>
T& window_cell(App& app) {
    if (T* cell = app.try_state<T>()) return *cell;
    return app.manage(std::make_unique<T>());
}

}  // namespace tovalin
