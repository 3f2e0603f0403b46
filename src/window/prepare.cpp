/*
 * Puts the windows into their starting state through the window system. Start-up handles the pet
 * window first, if it exists, and traces the outcome, then turns to the other windows whatever
 * that outcome was. Preparing the pet stops at the first failed background call, while the
 * satellites and the control panel go on past failures.
 */
#include "window/prepare.hpp"

#include "app/app.hpp"
#include "core/log.hpp"
#include "core/try.hpp"

namespace tovalin {

namespace {
// The page's background only follows once the window's own was accepted.
void set_both_backgrounds(platform::WindowSystem& windows, std::string_view label, platform::Rgba colour) {
    if (windows.set_background(label, colour)) (void)windows.set_page_background(label, colour);
}
}  // namespace

Status prepare_pet_window(platform::WindowSystem& windows) {
    TRY(windows.set_background("pet", kTransparent));
    TRY(windows.set_page_background("pet", kTransparent));
    (void)windows.set_shadow("pet", false);
    // Reached only once both backgrounds were accepted, so an earlier failure returns without
    // hiding the window; a failed shadow call does not count.
    return windows.hide("pet");
}

void apply_control_panel_geometry(platform::WindowSystem& windows) {
    (void)windows.set_resizable("control-panel", false);
    (void)windows.set_maximizable("control-panel", false);
    (void)windows.set_min_size("control-panel", kControlPanelSize);
    (void)windows.set_max_size("control-panel", kControlPanelSize);
    // A hidden panel keeps the size it was created with.
    if (auto visible = windows.is_visible("control-panel"); visible && *visible)
        (void)windows.set_size("control-panel", kControlPanelSize);
}

void prepare_aux_windows(platform::WindowSystem& windows) {
    if (windows.exists("control-panel")) {
        apply_control_panel_geometry(windows);
        set_both_backgrounds(windows, "control-panel", kControlPanelBackground);
    }
    for (const char* label : {"pet-scale", "screenshot-pin", "pet-bubble"})
        if (windows.exists(label)) set_both_backgrounds(windows, label, kTransparent);
}

void prepare_windows_at_startup(App& app) {
    auto& windows = app.windows();
    if (!windows.exists("pet")) {
        DebugLog::trace.write("[native] pet-window-missing-during-setup");
    } else {
        // The two results are independent: the cursor call runs even after a failed preparation,
        // and the trace line then reads `prepare=err(...) hit_test=ok`.
        auto prepared = prepare_pet_window(windows);
        auto hit_test = windows.set_ignore_cursor_events("pet", false);
        auto outcome = [](const Status& s) { return s ? std::string("ok") : "err(" + s.error() + ")"; };
        DebugLog::trace.write(
            fmt::format("[native] pet-window-prepared prepare={} hit_test={}", outcome(prepared), outcome(hit_test)));
    }
    prepare_aux_windows(windows);
}

}  // namespace tovalin
