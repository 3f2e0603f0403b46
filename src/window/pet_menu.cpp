/*
 * Sizes, places, shows and hides the pet's menu. show_pet_menu remembers the anchor, places the
 * window beside it and emits an event with the submenu's side, but leaves the showing to
 * reveal_pet_menu. resize_pet_menu repeats the placement from the remembered anchor and the pet's
 * current position, so it builds on an earlier show_pet_menu and uses the whole pet window without
 * one.
 */
#include "window/pet_menu.hpp"

#include <algorithm>
#include <cmath>

#include "app/app.hpp"
#include "app/update_gate.hpp"
#include "core/json_read.hpp"
#include "core/try.hpp"
#include "window/window_cell.hpp"

namespace tovalin {

namespace {

struct LastMenuAnchor {
    std::mutex mutex;
    std::optional<PetMenuAnchor> anchor;
};

Result<double> anchor_number(const Json& v, std::string_view field) {
    if (!v.is_number()) return fail("invalid type for `{}`: expected f64", field);
    return v.get<double>();
}

}  // namespace

// An array is read in the order left, top, width, height; an object may hold other keys, which are
// ignored. Decoding stops at the first bad field and names it, and three numbers give "invalid
// length 3, expected 4 numbers".
Result<PetMenuAnchor> decode_pet_menu_anchor(const Json& value) {
    static constexpr std::string_view kFields[] = {"left", "top", "width", "height"};
    double out[4] = {};
    if (value.is_array()) {
        if (value.size() != 4) return fail("invalid length {}, expected 4 numbers", value.size());
        for (std::size_t i = 0; i < 4; ++i) {
            auto n = TRY(anchor_number(value[i], kFields[i]));
            out[i] = n;
        }
    } else if (value.is_object()) {
        for (std::size_t i = 0; i < 4; ++i) {
            auto it = value.find(std::string(kFields[i]));
            if (it == value.end()) return fail("missing field `{}`", kFields[i]);
            auto n = TRY(anchor_number(*it, kFields[i]));
            out[i] = n;
        }
    } else {
        return fail(json_invalid_type(value, "a map or a sequence of 4 numbers").message);
    }
    return PetMenuAnchor{out[0], out[1], out[2], out[3]};
}

// The anchor is relative to the pet window's corner: with the pet at 500, 300, an anchor at 40, 10
// sized 100 by 80 gives 540, 310 with that size. An unusable anchor falls back to the whole pet
// window.
LogicalRect anchored_rect(const LogicalRect& pet, const std::optional<PetMenuAnchor>& anchor) {
    if (!anchor || !anchor->usable()) return pet;
    return {pet.x + anchor->left, pet.y + anchor->top, anchor->width, anchor->height};
}

// Without hide-and-seek, 7 entries need 256, less than the base of 261, so the height is 269; 8
// need 286 and give 294. From 20 entries on it stays at 654. Zero entries give the bare base
// without the extra 8.
double pet_menu_height(std::uint32_t n, bool hide_seek_visible) {
    double base = hide_seek_visible ? 291 : 261;
    if (n == 0) return base;
    double entries = 30.0 * std::min<std::uint32_t>(n, 20) + 46;
    return std::ceil(std::max(base, entries) + 8);
}

MenuPlacement compute_pet_menu_placement(const LogicalRect& rect, const LogicalRect& m, std::uint32_t n,
                                         bool hide_seek_visible) {
    MenuPlacement p;
    p.width = kPetMenuWidth;
    p.height = pet_menu_height(n, hide_seek_visible);
    // On a monitor from 0 to 1920, a rectangle at 1000 and 200 wide gives 1212, and 1432 fits
    // within 1914, so the menu goes right. At 1600 it would need 2032, so the menu goes left, to
    // 1140.
    double right = rect.x + rect.width + 12;
    double x0;
    // 220 pixels of room decide for the right side; a NaN goes left.
    if (m.x + m.width - 6 >= right + 220) {
        x0 = right;
        p.submenu_on_left = false;
    } else {
        x0 = rect.x - 460;
        p.submenu_on_left = true;
    }
    double y0 = rect.y + (rect.height - p.height) / 2;
    p.x = round_px(clamp_low_then_high(x0, m.x + 6, m.x + m.width - kPetMenuWidth - 6));
    // A menu taller than the work area keeps its 6 pixel margin at the bottom and runs over the
    // top, since the upper bound wins.
    p.y = round_px(clamp_low_then_high(y0, m.y + 6, m.y + m.height - p.height - 6));
    return p;
}

std::optional<PetMenuAnchor> last_menu_anchor(App& app) {
    auto& cell = window_cell<LastMenuAnchor>(app);
    std::lock_guard lock(cell.mutex);
    return cell.anchor;
}

// The monitor is chosen by the anchored rectangle, with the pet window's monitor as fallback. The
// answer tells whether the submenu opens to the left.
Result<bool> place_pet_menu(App& app, const LogicalRect& rect, std::uint32_t n, bool hide_seek_visible) {
    TRY(require_window(app, kPetLabel));
    auto monitor = TRY(monitor_for_rect(app, kPetLabel, rect));
    auto p = compute_pet_menu_placement(rect, monitor, n, hide_seek_visible);
    TRY(place_window(app, kPetMenuLabel, p.x, p.y, p.width, p.height));
    (void)app.windows().set_shadow(kPetMenuLabel, false);
    return p.submenu_on_left;
}

Status show_pet_menu(App& app, const PetMenuAnchor& anchor, std::optional<std::uint32_t> action_count) {
    TRY(require_current_version(app));
    TRY(require_window(app, kPetLabel));
    {
        auto& cell = window_cell<LastMenuAnchor>(app);
        std::lock_guard lock(cell.mutex);
        // Remembered before the menu window is checked, so a later resize uses this anchor even if
        // the steps below fail.
        cell.anchor = anchor;
    }
    auto pet_rect = TRY(window_logical_rect(app, kPetLabel));
    auto rect = anchored_rect(pet_rect, anchor);
    TRY(require_window(app, kPetMenuLabel));
    // An absent count means 8 and zero is raised to 1, so the bare base height is never used here.
    std::uint32_t n = action_count ? std::max<std::uint32_t>(*action_count, 1) : 8;
    auto on_left = TRY(place_pet_menu(app, rect, n, false));
    app.emit("pet-menu-open", Json{{"submenuOnLeft", on_left}});
    return {};
}

Status resize_pet_menu(App& app, std::uint32_t action_count, bool hide_seek_visible) {
    TRY(require_window(app, kPetMenuLabel));
    TRY(require_window(app, kPetLabel));
    auto anchor = last_menu_anchor(app);
    // Read afresh, so the menu lands beside the pet's present position even if the pet has moved
    // since the menu was opened.
    auto pet_rect = TRY(window_logical_rect(app, kPetLabel));
    TRY(place_pet_menu(app, anchored_rect(pet_rect, anchor), action_count, hide_seek_visible));
    return {};
}

// Pass-through is switched off before showing, so a setting left from earlier does not let clicks
// fall through the menu; a failure there does not stop the showing.
Status reveal_pet_menu(App& app) {
    TRY(require_window(app, kPetMenuLabel));
    auto& windows = app.windows();
    (void)windows.set_ignore_cursor_events(kPetMenuLabel, false);
    TRY(windows.show(kPetMenuLabel));
    raise_window_level(app, kPetMenuLabel);
    return windows.focus(kPetMenuLabel);
}

// A missing window counts as hidden. Pass-through is reset here too, so it does not outlast the
// menu.
Status hide_pet_menu_window(App& app) {
    auto& windows = app.windows();
    if (!windows.exists(kPetMenuLabel)) return {};
    (void)windows.set_ignore_cursor_events(kPetMenuLabel, false);
    return windows.hide(kPetMenuLabel);
}

Status set_pet_menu_cursor_passthrough(App& app, bool enabled) {
    auto& windows = app.windows();
    // With no menu window there is nothing to switch, and the request succeeds.
    if (!windows.exists(kPetMenuLabel)) return {};
    return windows.set_ignore_cursor_events(kPetMenuLabel, enabled);
}

}  // namespace tovalin
