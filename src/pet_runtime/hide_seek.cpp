/*
 * Splits the game into separate calls: one clears the other windows and emits an event, one takes
 * over the pet window, and one gives it back. Entering and leaving both take the hide-seek lock
 * and reach the session through its guard, while beginning takes no lock and records no session,
 * so ownership starts only on entering. The playback relay shares no state with the game: it
 * checks the request against the current selection and passes it on as an event.
 */
#include "pet_runtime/hide_seek.hpp"

#include "app/app.hpp"
#include "app/update_gate.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "pet_runtime/selection.hpp"
#include "preferences/preferences.hpp"
#include "window/bubble.hpp"
#include "window/hide_seek_guard.hpp"
#include "window/pet_menu.hpp"
#include "window/scale_panel.hpp"

namespace tovalin {

namespace {

Status hide_satellites(App& app) {
    TRY(hide_pet_menu_window(app));
    TRY(hide_scale_panel_window(app));
    return hide_pet_bubble_window(app);
}

// A window that exists and is visible, or whose visibility cannot be read.
bool shown_or_unknown(App& app, std::string_view label) {
    if (!app.windows().exists(label)) return false;
    return app.windows().is_visible(label).value_or(true);
}

// Records the session before touching the window, so the rollback finds the owner and the former
// rectangle under the same guard. Each window step runs only if the one before it succeeded. A
// failure returns that step's error, joined by the rollback's error if that fails too.
Status start_hide_seek_session(App& app, HideSeekLock::Guard& guard, const std::string& id, const LogicalRect& former,
                               const LogicalRect& viewport, bool restore_ignore_cursor) {
    auto& session = guard.session();
    if (session) return fail("hide-seek window already owned");
    session = HideSeekSession{id, former};
    auto& windows = app.windows();
    Status step = windows.set_ignore_cursor_events(kPetLabel, true);
    if (step) step = windows.set_size(kPetLabel, {viewport.width, viewport.height});
    if (step) step = windows.set_position(kPetLabel, {viewport.x, viewport.y});
    if (step) return {};
    if (auto rolled_back = restore_pet_window_after_hide_seek(app, guard, id, restore_ignore_cursor); !rolled_back)
        return fail("{}; rollback failed: {}", step.error(), rolled_back.error());
    return step;
}

}  // namespace

Json hide_seek_viewport_json(const HideSeekViewport& reply) {
    Json j = Json::object();
    j["viewport"] = logical_rect_json(reply.viewport);
    j["original"] = logical_rect_json(reply.original);
    return j;
}

Status begin_hide_seek(App& app) {
    TRY(require_current_version(app));
    TRY(hide_satellites(app));
    if (app.windows().exists(kControlPanelLabel)) {
        TRY(app.windows().hide(kControlPanelLabel));
    }
    if (!app.windows().exists(kPetLabel)) return fail(missing_window_text(kPetLabel));
    // Emitted last, so the event goes out only once the hides have succeeded and the pet window is
    // known to exist.
    app.emit("hide-seek-begin", Json(nullptr));
    return {};
}

Result<HideSeekViewport> enter_hide_seek(App& app, std::string_view label, const std::string& session_id,
                                         const std::string& pet_id, std::uint64_t revision) {
    TRY(require_current_version(app));
    if (label != kPetLabel || session_id.empty()) return fail("invalid hide-seek request");
    auto guard = TRY(hide_seek_lock(app).lock());
    auto prefs = TRY(load_preferences_snapshot(app));
    // Checked under the lock: the selection may have changed since the page read its id and
    // revision.
    if (!prefs.pet_visible || !check_selection_revision(app, pet_id, revision))
        return fail("stale hide-seek pet selection");
    // Time passes between the begin event and this call, so a panel hidden then may be open again.
    // Unreadable visibility counts as open and refuses the game.
    if (shown_or_unknown(app, kControlPanelLabel) || shown_or_unknown(app, kPetScaleLabel))
        return fail("panel opened during hide-seek startup");
    TRY(hide_satellites(app));
    // Read before the window is stretched, because this rectangle is what the session keeps for
    // the way back.
    auto former = TRY(window_logical_rect(app, kPetLabel));
    auto viewport = TRY(monitor_for_rect(app, kPetLabel, former));
    TRY(start_hide_seek_session(app, guard, session_id, former, viewport, prefs.click_through));
    return HideSeekViewport{viewport, former};
}

Status exit_hide_seek(App& app, std::string_view label, const std::string& session_id) {
    if (label != kPetLabel) return fail("pet window required");
    auto guard = TRY(hide_seek_lock(app).lock());
    // Click-through is read now rather than remembered from entry, so a preference changed during
    // the game applies on leaving.
    auto prefs = TRY(load_preferences_snapshot(app));
    return restore_pet_window_after_hide_seek(app, guard, session_id, prefs.click_through);
}

// Key and id are trimmed before use, so " wave " is sent as "wave" and a blank one is refused. The
// menu is hidden only after these checks and the selection check pass.
Status play_pet_action(App& app, std::string_view clip_key, std::string_view pet_id, std::uint64_t revision) {
    TRY(require_current_version(app));
    auto key = trim_unicode_whitespace(clip_key);
    if (key.empty()) return fail("clipKey required");
    auto id = trim_unicode_whitespace(pet_id);
    if (id.empty()) return fail("petId required");
    if (!check_selection_revision(app, id, revision)) return fail("pet selection changed");
    TRY(hide_pet_menu_window(app));
    if (!app.windows().exists(kPetLabel)) return fail(missing_window_text(kPetLabel));
    Json payload = Json::object();
    payload["clipKey"] = std::string(key);
    payload["petId"] = std::string(id);
    payload["selectionRevision"] = revision;
    app.emit("pet-action-play", payload);
    return {};
}

}  // namespace tovalin
