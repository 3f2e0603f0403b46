/*
 * Guards the hide-and-seek session and the pet window with a single lock. The session can be
 * reached only through a Guard, so whoever reads or changes it holds the lock. Ordinary pet window
 * work takes acquire_pet_window_guard, which refuses during a game, while cancel_hide_seek ends
 * the game first and hands the held guard to its caller.
 */
#include "window/hide_seek_guard.hpp"

#include <utility>

#include "app/app.hpp"
#include "core/panic.hpp"
#include "core/try.hpp"
#include "preferences/preferences.hpp"
#include "window/window_cell.hpp"

namespace tovalin {

namespace {

// The `clickThrough` preference as stored now.
Result<bool> click_through_preference(App& app) {
    auto stored = TRY(load_preferences_snapshot(app));
    return stored.click_through;
}

}  // namespace

// The reference points into the lock's own record, so it must not be used once the guard is
// released.
std::optional<HideSeekSession>& HideSeekLock::Guard::session() {
    if (!m_guard.held()) fatal("hide-seek session read after its guard was released");
    return m_lock->m_session;
}

Result<HideSeekLock::Guard> HideSeekLock::lock() {
    // Tested before waiting, because a thread waiting for a lock it already holds would never
    // wake.
    if (m_mutex.held_by_this_thread()) fatal("hide-seek session lock taken twice by one thread");
    auto guard = TRY(m_mutex.lock(kPoisonedLockText));
    return Guard(*this, std::move(guard));
}

std::expected<HideSeekLock::Guard, HideSeekLock::TryFailure> HideSeekLock::try_lock() {
    auto guard = TRY(m_mutex.try_lock());
    return Guard(*this, std::move(guard));
}

HideSeekLock& hide_seek_lock(App& app) {
    return window_cell<HideSeekLock>(app);
}

Result<HideSeekLock::Guard> acquire_pet_window_guard(App& app) {
    auto guard = TRY(hide_seek_lock(app).lock());
    // The test is made under the same guard that is returned, so no game can start between it and
    // the caller's work.
    if (guard.session()) return fail(std::string(kHideSeekOwnsPetText));
    return guard;
}

Status restore_pet_window_after_hide_seek(App& app, HideSeekLock::Guard& guard, std::string_view session_id,
                                          bool ignore_cursor) {
    auto& session = guard.session();
    // An outdated id counts as success and changes nothing, so a late ending of one game cannot
    // end the next.
    if (!session || session->session_id != session_id) return {};
    auto& windows = app.windows();
    const auto& r = session->former;
    // All three are sent whatever the others did; the first failure is the answer.
    Status sized = windows.set_size(kPetLabel, {r.width, r.height});
    Status moved = windows.set_position(kPetLabel, {r.x, r.y});
    Status passthrough = windows.set_ignore_cursor_events(kPetLabel, ignore_cursor);
    for (auto* s : {&sized, &moved, &passthrough})
        if (!*s) return *s;
    // Reached only after full success; until then the former rectangle is kept for another
    // attempt.
    session.reset();
    return {};
}

Result<HideSeekLock::Guard> cancel_hide_seek(App& app) {
    auto guard = hide_seek_lock(app).lock();
    if (!guard) return guard;
    if (!app.windows().exists(kPetLabel)) return guard;
    // Sent before the session is checked, so listeners hear of the cancel even when no session is
    // recorded.
    app.emit("hide-seek-cancel", nullptr);
    if (!guard->session()) return guard;
    auto click_through = TRY(click_through_preference(app));
    // A copy, because the restore resets the session that owns this string while still holding a
    // view of it.
    std::string id = guard->session()->session_id;
    TRY(restore_pet_window_after_hide_seek(app, *guard, id, click_through));
    return guard;
}

}  // namespace tovalin
