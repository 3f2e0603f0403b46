/*
 * Runs the status-area icon: builds its localized menu, and turns menu choices and icon activation
 * into actions on the pet, the control panel and the application. build_tray creates the icon and
 * connects the handlers, after which a locale change leads to refresh_tray, which replaces the
 * whole menu. The pet's visibility is read from the stored preferences each time it is needed, and
 * changes to it go through the PetVisibility port, so the tray keeps no copy of its own.
 */
#include "tray/tray.hpp"

#include "app/app.hpp"
#include "app/quit.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "i18n/i18n.hpp"
#include "preferences/preferences.hpp"
#include "tray/pet_visibility.hpp"
#include "window/control_panel_navigation.hpp"

namespace tovalin {

namespace {

// The stored petVisible preference. Storing and applying it goes through the PetVisibility
// port (the pet on the desktop sits above the tray).
Result<bool> read_pet_visible(const App& app) {
    auto stored = TRY(load_preferences_snapshot(app));
    return stored.pet_visible;
}

// Unreadable preferences count as a visible pet.
bool pet_counts_as_visible(const App& app) {
    return read_pet_visible(app).value_or(true);
}

// The item has no answer to give; a failure is a line of the debug output only.
void store_and_apply_pet_visibility(const App& app, bool visible) {
    if (auto applied = app.port<PetVisibility>().store_and_apply(visible); !applied)
        debug_log("[tovalin] ", fmt::format("failed to {} pet: {}", visible ? "show" : "hide", applied.error()));
}

}  // namespace

platform::Tray* app_tray(const App& app) {
    // Null until build_tray has run or a tray has been put in place beforehand, so callers must
    // check.
    return app.try_state<platform::Tray>();
}

Result<std::vector<platform::TrayItem>> build_tray_menu(App& app) {
    // The language is taken per item: a change between them shows in the next rebuild.
    std::vector<platform::TrayItem> items;
    // The ids are matched as text in on_tray_menu_event; changing one here without the other
    // leaves an item that does nothing.
    items.push_back({"control_panel", app_messages(app).message(current_ui_locale(app), "menu_control_panel")});
    auto language = current_ui_locale(app);
    items.push_back({"toggle_pet", app_messages(app).message(
                                       language, pet_counts_as_visible(app) ? "tray_hide_pet" : "tray_show_pet")});
    language = current_ui_locale(app);
    items.push_back({"reset", app_messages(app).message(language, "tray_reset_position")});
    items.push_back({"quit", app_messages(app).message(language, "tray_quit")});
    return items;
}

Status refresh_tray(App& app) {
    // The outer TRY unwraps a failure to reach the main thread; what remains is the Status of the
    // rebuild itself.
    return TRY(app.run_on_main([&app]() -> Status {
        auto* tray = app_tray(app);
        if (!tray || !tray->exists(kTrayIconId)) return {};
        auto menu = TRY(build_tray_menu(app));
        return tray->set_menu(std::move(menu));
    }));
}

void on_tray_menu_event(App& app, std::string_view item_id) {
    if (item_id == "quit") {
        (void)request_app_quit(app);
    } else if (item_id == "reset") {
        // Without a pet window the choice does nothing; otherwise the position is reset by whoever
        // listens for the event.
        if (app.windows().exists("pet")) app.emit("pet-reset-position", Json(nullptr));
    } else if (item_id == "toggle_pet") {
        // Uses the same reading as the menu label, so with unreadable preferences the label offers
        // to hide the pet and the click hides it.
        store_and_apply_pet_visibility(app, !pet_counts_as_visible(app));
    } else if (item_id == "control_panel") {
        (void)reopen_control_panel_window(app);
    }
}

void handle_tray_icon_activate(App& app) {
    auto visible = read_pet_visible(app);
    // Acts on a preference that was read and is false. Unreadable preferences fall through and are
    // treated as a visible pet.
    if (visible && !*visible) {
        store_and_apply_pet_visibility(app, true);
        return;
    }
    if (!app.windows().exists("pet")) return;
    (void)app.port<PetVisibility>().request_reveal();
    (void)app.windows().focus("pet");
}

void subscribe_tray(App& app) {
    app.events().subscribe<PreferencesChanged>([&app](const PreferencesChanged& change) {
        // Changes that do not name the locale leave the menu as it is. A failed rebuild is
        // ignored, which keeps the previous menu.
        if (change.locale_named) (void)refresh_tray(app);
    });
}

Status build_tray(App& app) {
    auto* tray = app_tray(app);
    if (!tray) tray = &app.manage<platform::Tray>(platform::make_app_indicator_tray());
    // The menu is built before the handlers are attached, so a failure here creates no icon. The
    // handlers are in place before `create`, so the first click already finds them.
    auto menu = TRY(build_tray_menu(app));
    tray->on_item([&app](std::string_view id) { on_tray_menu_event(app, id); });
    tray->on_activate([&app] { handle_tray_icon_activate(app); });
    return tray->create(kTrayIconId, std::move(menu));
}

}  // namespace tovalin
