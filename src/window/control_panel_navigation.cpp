/*
 * Brings the control panel to the front and steers its page to a tab and, if asked, a clip.
 * navigate_control_panel reopens the panel, stores a numbered navigation in the application's
 * NavState, then emits the same navigation as an event. A page that missed the event can read the
 * stored one and clear it by acknowledging its sequence.
 */
#include "window/control_panel_navigation.hpp"

#include <array>
#include <atomic>
#include <mutex>

#include "app/app.hpp"
#include "app/update_gate.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "media/clip_keys.hpp"
#include "window/geometry.hpp"
#include "window/hide_seek_guard.hpp"
#include "window/prepare.hpp"
#include "window/window_cell.hpp"

namespace tovalin {

namespace {

struct NavState {
    std::atomic<std::uint64_t> next_sequence{1};
    std::mutex mutex;  // "control panel nav state"
    std::optional<ControlPanelNavigation> pending;
};

NavState& nav_state(App& app) {
    return window_cell<NavState>(app);
}

Status reopen_on_main(App& app) {
    // The guard lives until the function returns, so no game can take the session while the panel
    // is brought up. If ending the game fails, the panel is left untouched.
    auto guard = TRY(cancel_hide_seek(app));
    if (!app.windows().exists(kControlPanelLabel)) return fail(missing_window_text(kControlPanelLabel));
    auto& windows = app.windows();
    TRY(windows.show(kControlPanelLabel));
    TRY(windows.unminimize(kControlPanelLabel));
    apply_control_panel_geometry(windows);
    return windows.focus(kControlPanelLabel);
}

}  // namespace

Json control_panel_navigation_json(const ControlPanelNavigation& n) {
    Json j = Json::object();
    j["sequence"] = n.sequence;
    j["tab"] = n.tab;
    j["clipKey"] = opt_json(n.clip_key);
    j["clipNonce"] = opt_json(n.clip_nonce);
    return j;
}

std::string normalize_control_panel_tab(std::string_view tab) {
    for (std::string_view known : {"pets", "care", "tasks", "actions", "general", "developer"})
        if (tab == known) return std::string(known);
    return "general";
}

Status reopen_control_panel_window(App& app) {
    // Read once before the panel opens. The failure it leads to also stops navigate_control_panel,
    // so no navigation is stored while an update is required.
    bool update_was_required = update_required(app);
    // The body holds the hide-seek lock while it touches windows, so all of it runs on the
    // main thread; a caller elsewhere waits holding nothing.
    TRY(TRY(app.run_on_main([&app] { return reopen_on_main(app); })));
    if (update_was_required) return fail("update required");
    return {};
}

Status navigate_control_panel(App& app, const std::optional<std::string>& tab,
                              const std::optional<std::string>& clip_key) {
    TRY(reopen_control_panel_window(app));
    // Without a tab the panel is only brought forward: a clip key given alone is dropped and an
    // earlier pending navigation stays.
    if (!tab) return {};
    auto& state = nav_state(app);
    ControlPanelNavigation n;
    n.sequence = state.next_sequence.fetch_add(1);
    auto now = static_cast<std::uint64_t>(now_ms());
    n.tab = normalize_control_panel_tab(*tab);
    // A key that is not a pet list action is dropped silently, and the tab change still goes
    // ahead.
    if (clip_key && is_pet_list_action_key(*clip_key)) n.clip_key = *clip_key;
    // Only the actions tab gets a nonce; a valid key sent with "care" travels with a null
    // clipNonce.
    if (n.tab == "actions" && n.clip_key) n.clip_nonce = now;
    {
        std::lock_guard lock(state.mutex);
        // Stored before the event goes out, so a page that asks at once finds it. It replaces any
        // navigation not yet acknowledged.
        state.pending = n;
    }
    // A failed hop or a missing panel only skips the event; the pending record remains to be read.
    auto panel_exists = app.run_on_main([&app] { return app.windows().exists(kControlPanelLabel); });
    if (panel_exists && *panel_exists) app.emit("control-panel-navigation", control_panel_navigation_json(n));
    return {};
}

std::optional<ControlPanelNavigation> pending_control_panel_navigation(App& app) {
    auto& state = nav_state(app);
    std::lock_guard lock(state.mutex);
    return state.pending;
}

void acknowledge_control_panel_navigation(App& app, std::uint64_t sequence) {
    auto& state = nav_state(app);
    std::lock_guard lock(state.mutex);
    // If 4 is acknowledged after 5 was stored, 5 is kept.
    if (state.pending && state.pending->sequence == sequence) state.pending.reset();
}

Status hide_control_panel_window(App& app) {
    if (!app.windows().exists(kControlPanelLabel)) return {};
    return app.windows().hide(kControlPanelLabel);
}

}  // namespace tovalin
