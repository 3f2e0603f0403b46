// The tray on libayatana-appindicator3. An indicator has no click event of its own: the
// host opens the menu on a click and sends "secondary activate" (a middle click on most
// hosts) to one chosen menu item. That item is a hidden fifth entry that stands for the
// icon's primary activation; the host never shows it.
#include "platform/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <string>

#include "platform/gtk/utils.hpp"

namespace tovalin::platform {

namespace {

class AppIndicatorTray : public Tray {
public:
    Status create(std::string_view icon_id, std::vector<TrayItem> menu) override {
        if (m_indicator) return fail("tray icon {} already exists", m_id);
        m_id = std::string(icon_id);
        m_indicator =
            gtk::adopt(app_indicator_new(m_id.c_str(), "face-smile", APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
        if (!m_indicator) return fail("failed to create the tray icon");
        app_indicator_set_status(m_indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
        return set_menu(std::move(menu));
    }

    bool exists(std::string_view icon_id) const override { return m_indicator && m_id == icon_id; }

    Status set_menu(std::vector<TrayItem> items) override {
        if (!m_indicator) return fail("tray icon not created");
        GtkWidget* menu = gtk_menu_new();
        if (!menu) return fail("failed to create the tray menu");
        for (const auto& item : items) {
            GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
            g_object_set_data_full(G_OBJECT(entry), "tovalin-item-id", g_strdup(item.id.c_str()), g_free);
            g_signal_connect(entry, "activate", G_CALLBACK(&AppIndicatorTray::item_activated), this);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
            gtk_widget_show(entry);
        }
        GtkWidget* primary = gtk_menu_item_new_with_label("");
        g_signal_connect(primary, "activate", G_CALLBACK(&AppIndicatorTray::icon_activated), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), primary);
        // Left hidden: it only receives the host's secondary activation.
        app_indicator_set_menu(m_indicator.get(), GTK_MENU(menu));
        app_indicator_set_secondary_activate_target(m_indicator.get(), primary);
        return {};
    }

    void on_item(std::function<void(std::string_view)> handler) override { m_item = std::move(handler); }
    void on_activate(std::function<void()> handler) override { m_activate = std::move(handler); }

private:
    static void item_activated(GtkMenuItem* entry, gpointer data) {
        auto* self = static_cast<AppIndicatorTray*>(data);
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "tovalin-item-id"));
        if (id && self->m_item) self->m_item(id);
    }
    static void icon_activated(GtkMenuItem*, gpointer data) {
        auto* self = static_cast<AppIndicatorTray*>(data);
        if (self->m_activate) self->m_activate();
    }

    gtk::GObjectPtr<AppIndicator> m_indicator;
    std::string m_id;
    std::function<void(std::string_view)> m_item;
    std::function<void()> m_activate;
};

}  // namespace

std::unique_ptr<Tray> make_app_indicator_tray() {
    return std::make_unique<AppIndicatorTray>();
}

}  // namespace tovalin::platform
