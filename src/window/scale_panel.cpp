/*
 * Places the scale panel against the pet menu's last anchor and shows it. The steps run in a fixed
 * order and the first failure ends the call, so a failure after the menu was hidden leaves the
 * menu hidden and the panel unplaced or unshown.
 */
#include "window/scale_panel.hpp"

#include "app/app.hpp"
#include "app/update_gate.hpp"
#include "core/try.hpp"
#include "window/hide_seek_guard.hpp"
#include "window/pet_menu.hpp"

namespace tovalin {

platform::Point place_scale_panel(const LogicalRect& r, const LogicalRect& m) {
    // On a 1920 × 1080 monitor at 0,0 a rectangle at 800,900 of 200 × 120 gives x0 = 770 and below
    // = 1036; 1036 + 44 passes the limit of 1074, so the panel goes above, at 900 - 16 - 44 = 840.
    double x0 = r.x + (r.width - kScalePanelWidth) / 2;
    double below = r.y + r.height + 16;
    // The place above is not compared with the monitor's top; the bounds below handle it.
    double y0 = below + kScalePanelHeight <= m.y + m.height - 6 ? below : r.y - 16 - kScalePanelHeight;
    return {round_px(clamp_low_then_high(x0, m.x + 6, m.x + m.width - kScalePanelWidth - 6)),
            round_px(clamp_low_then_high(y0, m.y + 6, m.y + m.height - 6 - kScalePanelHeight))};
}

Status show_scale_panel(App& app) {
    TRY(require_current_version(app));
    // Held to the end, so no game starts while the panel is placed.
    auto guard = TRY(cancel_hide_seek(app));
    TRY(hide_pet_menu_window(app));
    TRY(require_window(app, kPetLabel));
    TRY(require_window(app, kPetScaleLabel));
    auto anchor = last_menu_anchor(app);
    auto pet_rect = TRY(window_logical_rect(app, kPetLabel));
    auto rect = anchored_rect(pet_rect, anchor);
    auto monitor = TRY(monitor_for_rect(app, kPetLabel, rect));
    auto at = place_scale_panel(rect, monitor);
    TRY(place_window(app, kPetScaleLabel, at.x, at.y, kScalePanelWidth, kScalePanelHeight));
    // Sent before the show, so a failed show still leaves the event sent.
    app.emit("scale-panel-open", nullptr);
    TRY(app.windows().show(kPetScaleLabel));
    return app.windows().focus(kPetScaleLabel);
}

Status hide_scale_panel_window(App& app) {
    if (!app.windows().exists(kPetScaleLabel)) return {};
    return app.windows().hide(kPetScaleLabel);
}

}  // namespace tovalin
