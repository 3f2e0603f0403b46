#pragma once
// The status-area icon with its menu of plain text items. Every call runs on the main
// thread; the handlers are called there too.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tovalin::platform {

struct TrayItem {
    std::string id;
    std::string label;
    bool operator==(const TrayItem&) const = default;
};

class Tray {
public:
    virtual ~Tray() = default;

    // Creates the icon with its menu, once.
    virtual Status create(std::string_view icon_id, std::vector<TrayItem> menu) = 0;
    virtual bool exists(std::string_view icon_id) const = 0;
    // Puts a new menu in place of the old one.
    virtual Status set_menu(std::vector<TrayItem> menu) = 0;

    // A menu item was chosen.
    virtual void on_item(std::function<void(std::string_view id)> handler) = 0;
    // The icon itself was activated by the host's primary gesture for it.
    virtual void on_activate(std::function<void()> handler) = 0;
};

// The real tray on libayatana-appindicator3.
std::unique_ptr<Tray> make_app_indicator_tray();

}  // namespace tovalin::platform
