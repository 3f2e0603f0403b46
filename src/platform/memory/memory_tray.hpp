/*
 * An empty `id` stands for "no icon yet": `create` fills it, and `set_menu` and `exists` go by it.
 * The handler slots are separate from that state, so `choose` and `activate` call whatever was
 * registered last, whether or not the icon was created.
 */
#pragma once
// In-memory tray for tests: keeps the menu; tests choose items and activate the icon.
#include "platform/tray.hpp"

namespace tovalin::platform {

class MemoryTray : public Tray {
public:
    Status create(std::string_view icon_id, std::vector<TrayItem> items) override {
        if (!id.empty()) return fail("tray icon {} already exists", id);
        id = std::string(icon_id);
        menu = std::move(items);
        return {};
    }
    bool exists(std::string_view icon_id) const override { return !id.empty() && id == icon_id; }
    Status set_menu(std::vector<TrayItem> items) override {
        if (id.empty()) return fail("tray icon not created");
        menu = std::move(items);
        ++menu_sets;
        return {};
    }
    void on_item(std::function<void(std::string_view)> handler) override { m_item = std::move(handler); }
    void on_activate(std::function<void()> handler) override { m_activate = std::move(handler); }

    // The id is passed on without a look at `menu`, so an id that no item has reaches the handler
    // too.
    void choose(std::string_view item_id) {
        if (m_item) m_item(item_id);
    }
    void activate() {
        if (m_activate) m_activate();
    }
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const auto& item : menu) out.push_back(item.label);
        return out;
    }

    std::string id;
    std::vector<TrayItem> menu;
    // Counts successful `set_menu` calls; the menu given to `create` leaves it at 0.
    int menu_sets = 0;

private:
    std::function<void(std::string_view)> m_item;
    std::function<void()> m_activate;
};

}  // namespace tovalin::platform
