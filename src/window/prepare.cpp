#include "window/prepare.hpp"

#include "app.hpp"
#include "debug_log.hpp"

namespace tovalin {

Status prepare_pet_window(platform::WindowSystem& windows) {
    // One call sets both the native window's and the page's background.
    if (auto s = windows.set_background("pet", kTransparent); !s) return s;
    (void)windows.set_shadow("pet", false);
    return windows.hide("pet");
}

void prepare_aux_windows(platform::WindowSystem& windows) {
    if (windows.exists("control-panel")) {
        // Fixed size comes from the configuration's geometry hints; resize only when shown.
        if (auto visible = windows.is_visible("control-panel"); visible && *visible)
            (void)windows.set_size("control-panel", {996, 728});
        (void)windows.set_background("control-panel", kControlPanelBackground);
    }
    for (const char* label : {"pet-scale", "screenshot-pin", "pet-bubble"})
        if (windows.exists(label)) (void)windows.set_background(label, kTransparent);
}

void prepare_windows_at_startup(App& app) {
    auto& windows = app.windows();
    if (!windows.exists("pet")) {
        append_native_trace(app, "[native] pet-window-missing-during-setup");
    } else {
        auto prepared = prepare_pet_window(windows);
        auto hit_test = windows.set_ignore_cursor_events("pet", false);
        auto outcome = [](const Status& s) { return s ? std::string("ok") : "err(" + s.error() + ")"; };
        append_native_trace(app, fmt::format("[native] pet-window-prepared prepare={} hit_test={}", outcome(prepared),
                                             outcome(hit_test)));
    }
    prepare_aux_windows(windows);
}

}  // namespace tovalin
