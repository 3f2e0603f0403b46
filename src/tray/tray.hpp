#pragma once
// The status-area icon "tovalin-main" and its four-item menu (control panel, hide/show pet,
// reset position, quit) and its handlers.
#include <functional>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/tray.hpp"

namespace tovalin {

class App;

inline constexpr std::string_view kTrayIconId = "tovalin-main";

// Subscribes the tray to the application's events: a patch that names the locale rebuilds
// the menu.
void subscribe_tray(App& app);

// The tray the application uses, managed as a state: the set-up step creates the real one
// unless a test has put its own in place first.
platform::Tray* app_tray(const App& app);

Result<std::vector<platform::TrayItem>> build_tray_menu(App& app);
// Rebuilds the menu; success without doing anything before the icon exists. Any thread.
Status refresh_tray(App& app);
void on_tray_menu_event(App& app, std::string_view item_id);
// The icon's primary activation: shows a hidden pet, or re-reveals and focuses a visible one.
void handle_tray_icon_activate(App& app);

// Set-up step: creates the icon with its menu and handlers.
Status build_tray(App& app);

}  // namespace tovalin
