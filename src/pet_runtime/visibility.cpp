/*
 * Decides when the pet window may be on screen, from the stored wish to see it, the frame-ready
 * mark of the current selection and a flag saying the window was revealed. The page's reveal
 * command checks its pet id and revision, sets the mark and goes on through request_pet_reveal to
 * reveal_pet_window_once, which tests wish and mark again under the selection change lock before
 * showing. That function and hide_pet_window take the lock themselves, so neither may be called
 * with it held; hide_pet_windows takes none and can run inside a selection change.
 */
#include "pet_runtime/visibility.hpp"

#include <atomic>

#include "app/app.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "pet_runtime/selection.hpp"
#include "preferences/preferences.hpp"
#include "tray/tray.hpp"
#include "window/bubble.hpp"
#include "window/geometry.hpp"
#include "window/hide_seek_guard.hpp"
#include "window/pet_menu.hpp"
#include "window/scale_panel.hpp"
#include "window/window_cell.hpp"

namespace tovalin {

namespace {

struct RevealedCell {
    std::atomic<bool> revealed{false};
};

std::atomic<bool>& revealed_flag(App& app) {
    return window_cell<RevealedCell>(app).revealed;
}

const char* bool_text(bool v) {
    return v ? "true" : "false";
}

// A mark for the stored active pet and the current revision, and that pet is local.
bool frame_ready_for_current_selection(App& app) {
    auto prefs = load_preferences_snapshot(app);
    if (!prefs) return false;
    auto mark = frame_ready_mark(app);
    // The mark is compared with the stored id untrimmed, since reveal_pet_window sets it only for
    // an id that equals the stored one byte for byte.
    if (!mark || mark->pet_id != prefs->active_pet_id || mark->revision != current_selection_revision(app))
        return false;
    auto trimmed = trim_unicode_whitespace(prefs->active_pet_id);
    return !trimmed.empty() && require_adopted_pet(app, trimmed).has_value();
}

}  // namespace

bool pet_visible_wish(App& app) {
    auto prefs = load_preferences_snapshot(app);
    // Unreadable preferences count as a wish to see the pet. The window still stays hidden then,
    // because the frame-ready check fails without preferences.
    return prefs ? prefs->pet_visible : true;
}

bool pet_revealed(App& app) {
    return revealed_flag(app).load();
}

Status hide_pet_window_now(App& app, std::string_view label) {
    if (label != kPetLabel) return {};
    // Cleared before the hide and whatever its outcome, so the next reveal does not take the
    // window for already shown.
    revealed_flag(app).exchange(false);
    return app.windows().hide(label);
}

Status hide_pet_windows(App& app) {
    (void)hide_pet_menu_window(app);
    (void)hide_scale_panel_window(app);
    (void)hide_pet_bubble_window(app);
    // A pet window that does not exist counts as hidden. Failures of the three windows above are
    // dropped, so they cannot keep the pet itself on screen.
    if (!app.windows().exists(kPetLabel)) return {};
    return hide_pet_window_now(app, kPetLabel);
}

Result<bool> reveal_pet_window_once(App& app, std::string_view label) {
    auto guard = TRY(selection_change_lock(app).lock(kPoisonedLockText));
    if (label != kPetLabel) {
        append_native_trace(fmt::format("[native] reveal-skip label={}", label));
        return false;
    }
    bool user_visible = pet_visible_wish(app);
    bool frame_ready = frame_ready_for_current_selection(app);
    if (!user_visible || !frame_ready) {
        append_native_trace(fmt::format("[native] reveal-skip user_visible={} frame_ready={}", bool_text(user_visible),
                                        bool_text(frame_ready)));
        return false;
    }
    auto& revealed = revealed_flag(app);
    // The flag alone is not believed: if it was set but the window is not visible, it is cleared
    // and the show below runs again. Only a window that really is visible ends here with true.
    if (revealed.exchange(true)) {
        bool visible = app.windows().is_visible(label).value_or(false);
        append_native_trace(
            fmt::format("[native] reveal-skip already_revealed=true is_visible={}", bool_text(visible)));
        if (visible) return true;
        revealed.exchange(false);
    }
    revealed.exchange(true);
    if (auto shown = app.windows().show(label); !shown) {
        revealed.exchange(false);
        append_native_trace(fmt::format("[native] reveal-show-error error={}", shown.error()));
        return fail(shown.error());
    }
    bool visible = app.windows().is_visible(label).value_or(false);
    // A show that succeeds without making the window visible gives false and clears the flag, so a
    // later request tries again.
    if (!visible) revealed.exchange(false);
    append_native_trace(fmt::format("[native] reveal-show-ok is_visible={}", bool_text(visible)));
    return visible;
}

Result<bool> request_pet_reveal(App& app, std::string_view label) {
    if (!pet_visible_wish(app)) {
        debug_log("[tovalin] ", "reveal_pet skipped petVisible=false");
        return false;
    }
    debug_log("[tovalin] ", "reveal_pet attempting show");
    return reveal_pet_window_once(app, label);
}

void emit_pet_user_visibility_changed(App& app, bool visible) {
    app.emit("pet-user-visibility-changed", Json(visible));
}

Status store_and_apply_pet_visibility(App& app, bool visible) {
    auto prefs = TRY(load_preferences_snapshot(app));
    // Only the store and its event depend on a change. The steps below also run for an unchanged
    // value, so a repeated call brings the window back in line with the wish.
    if (visible != prefs.pet_visible) {
        Json patch = Json::object();
        patch["petVisible"] = visible;
        TRY(apply_preferences_patch(app, patch));
        app.emit("prefs-updated", Json(nullptr));
    }
    if (visible) {
        if (app.windows().exists(kPetLabel)) {
            // Clearing the flag makes the reveal call show even for a window that is already
            // visible. The event below goes out even if no frame is ready and nothing was shown:
            // it reports the wish, not the window.
            revealed_flag(app).exchange(false);
            (void)reveal_pet_window_once(app, kPetLabel);
        }
        emit_pet_user_visibility_changed(app, true);
    } else {
        TRY(hide_pet_windows(app));
        emit_pet_user_visibility_changed(app, false);
    }
    return refresh_tray(app);
}

Result<bool> reveal_pet_window(App& app, std::string_view label, const std::string& pet_id, std::uint64_t revision) {
    auto launch_allowed = [&] {
        return !trim_unicode_whitespace(pet_id).empty() && require_adopted_pet(app, pet_id).has_value();
    };
    bool selection_matches = check_selection_revision(app, pet_id, revision);
    bool allowed = launch_allowed();
    // Selection and adoption are read again just before the mark is set, as either may have
    // changed since the first reading. The last step compares the revision once more under the
    // display lock, and any false term leaves the mark untouched.
    bool frame_ready = selection_matches && allowed && check_selection_revision(app, pet_id, revision) &&
                       launch_allowed() && set_frame_ready_mark_if_current(app, pet_id, revision);
    append_native_trace(
        fmt::format("[native] reveal-command pet_id={} revision={} selection_matches={} launch_allowed={} "
                    "frame_ready={}",
                    pet_id, revision, bool_text(selection_matches), bool_text(allowed), bool_text(frame_ready)));
    if (!frame_ready) return false;
    return request_pet_reveal(app, label);
}

Status hide_pet_window(App& app, std::string_view label, const std::optional<std::string>& pet_id,
                       std::optional<std::uint64_t> revision) {
    auto guard = TRY(selection_change_lock(app).lock(kPoisonedLockText));
    // A request made for revision 4 while 5 is current succeeds without hiding the newer pet. If
    // the id or the revision is absent, nothing is compared and the hide goes ahead.
    if (pet_id && revision && !check_selection_revision(app, *pet_id, *revision)) return {};
    return hide_pet_window_now(app, label);
}

Result<bool> toggle_pet_visible(App& app) {
    // With unreadable preferences the wish reads as true and `next` as false, but the store step
    // then fails on the same load and its error is returned.
    bool next = !pet_visible_wish(app);
    TRY(store_and_apply_pet_visibility(app, next));
    return next;
}

}  // namespace tovalin
