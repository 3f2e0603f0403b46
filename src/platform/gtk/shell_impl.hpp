#pragma once
// The GTK shell's shared state, private to the units of platform/gtk: app (instance and loop),
// window_system (windows and monitors), webview (web context, views, page calls), scheme (pages
// and local files), bridge (page commands and events).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/gtk/gtk_shell.hpp"
#include "platform/gtk/sprite_layer.hpp"
#include "platform/gtk/utils.hpp"

namespace tovalin::platform {

// One configured window: the GTK window and the webview inside it (both owned by GTK's widget
// tree; the record goes when the window is destroyed).
struct NativeWindow {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::optional<Size> min_size, max_size;
    std::string close_command;
    std::string close_command_args;
    bool fullscreen_when_shown = false;
    // Off: the pointer being in the window does not focus it (WindowConfig::hover_moves). Set
    // while such a focus-in was held back, so that its focus-out is held back too.
    bool takes_pointer_focus = true;
    bool pointer_focus_held_back = false;
    // The frames the page hands over (WindowConfig::native_sprites), drawn under the view.
    std::unique_ptr<SpriteLayer> sprites;
};

class GtkWindowSystem : public WindowSystem {
public:
    explicit GtkWindowSystem(GtkShell::Impl& impl) : m_impl(impl) {}
    bool exists(std::string_view label) const override;
    std::vector<std::string> labels() const override;
    Status show(std::string_view label) override;
    Status hide(std::string_view label) override;
    Status focus(std::string_view label) override;
    Result<bool> is_visible(std::string_view label) const override;
    Result<bool> is_focused(std::string_view label) const override;
    Status set_title(std::string_view label, std::string_view title) override;
    Result<std::string> title(std::string_view label) const override;
    Result<Point> position(std::string_view label) const override;
    Status set_position(std::string_view label, Point logical) override;
    Result<Size> size(std::string_view label) const override;
    Status set_size(std::string_view label, Size logical) override;
    Status center(std::string_view label) override;
    Result<double> scale_factor(std::string_view label) const override;
    Result<Rect> outer_frame_physical(std::string_view label) const override;
    Status unminimize(std::string_view label) override;
    Status set_resizable(std::string_view label, bool resizable) override;
    Status set_maximizable(std::string_view label, bool maximizable) override;
    Status set_min_size(std::string_view label, Size logical) override;
    Status set_max_size(std::string_view label, Size logical) override;
    Status set_always_on_top(std::string_view label, bool on_top) override;
    Status raise(std::string_view label) override;
    Status set_ignore_cursor_events(std::string_view label, bool ignore) override;
    Status set_cursor_region(std::string_view label, std::span<const Rect> rects) override;
    Status set_background(std::string_view label, Rgba colour) override;
    Status set_page_background(std::string_view label, Rgba colour) override;
    Status set_shadow(std::string_view label, bool shadow) override;
    std::vector<Monitor> monitors() const override;
    Result<std::optional<Monitor>> current_monitor(std::string_view label) const override;
    Result<std::optional<Monitor>> primary_monitor() const override;
    Result<Point> cursor_position() const override;
    Result<std::uint64_t> native_window_id(std::string_view label) const override;

private:
    // The window behind the label; every operation starts here or in main_thread_only, so a
    // call off the main thread ends the process before GTK is touched.
    Result<NativeWindow*> get(std::string_view label,
                              std::source_location where = std::source_location::current()) const;
    void main_thread_only(std::string_view operation,
                          std::source_location where = std::source_location::current()) const;
    // The realized native window behind the label.
    Result<GdkWindow*> native_surface(std::string_view label,
                                      std::source_location where = std::source_location::current()) const;
    Status set_size_limit(std::string_view label, std::optional<Size> NativeWindow::*limit, Size size);
    GtkShell::Impl& m_impl;
};

struct GtkShell::Impl {
    ShellConfig config;
    GtkShellOptions options;
    gtk::GObjectPtr<GtkApplication> app;
    gtk::GObjectPtr<WebKitWebContext> web_context;
    WebKitWebView* first_view = nullptr;       // every later view is related to it
    WebKitWebView* automation_view = nullptr;  // the view an automation session drives
    std::map<std::string, NativeWindow, std::less<>> windows;
    GtkWindowSystem window_system{*this};
    InvokeHandler handler;
    std::function<Status()> setup;
    std::function<void()> on_reopen;
    bool setup_done = false;
    int exit_code = 0;
    std::thread::id main_thread = std::this_thread::get_id();
    // Work posted to the main loop, each piece run from its own idle call. What still waits
    // when the loop ends is dropped then: a thread waiting on it (run_on_main) fails instead
    // of hanging, and an idle call left behind in the main context never runs it later.
    // Shared with those idle calls, which may outlive the shell.
    struct PostedWork {
        std::mutex mutex;
        bool ended = false;
        std::uint64_t next = 0;
        std::unordered_map<std::uint64_t, std::function<void()>> waiting;
    };
    std::shared_ptr<PostedWork> posted = std::make_shared<PostedWork>();

    Impl(ShellConfig cfg, GtkShellOptions opts) : config(std::move(cfg)), options(opts) {}

    NativeWindow* find(std::string_view label) {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : &it->second;
    }
    NativeWindow* find_by_widget(GtkWidget* widget) {
        for (auto& [label, win] : windows)
            if (GTK_WIDGET(win.window) == widget) return &win;
        return nullptr;
    }

    // window_system.cpp: the GTK window of a configuration and its close, focus and destroy
    // handling (the record is added by create_window).
    GtkWindow* create_native_window(const WindowConfig& config);
    void connect_window_signals(GtkWindow* window, const WindowConfig& config);

    // webview.cpp: the shared web context (made once the loop runs) and one view per window.
    void init_web_context();
    WebKitWebView* create_view(const WindowConfig& config);

    // sprite_layer.cpp: the window's native sprite layer, drawn before the view and
    // emptied whenever its page goes.
    void add_sprite_layer(NativeWindow& win);

    // bridge.cpp: the page side of a view (bridge script and message handler), page commands
    // and shell events.
    WebKitUserContentManager* create_bridge(const std::string& label, bool native_sprites);
    void handle_message(NativeWindow& win, JSCValue* message, WebKitScriptMessageReply* reply);
    bool handle_plugin(NativeWindow& win, const std::string& key, const Json& args,
                       std::function<void(bool, Json)>& resolve);
    void deliver(NativeWindow& win, std::string_view event, const Json& payload);
    // Only pages that we serve ourselves may use the bridge or be navigated to.
    bool is_local_page(const char* uri) const;
};

// scheme.cpp: pages under kPageScheme and local files under kAssetScheme, answered from the
// configuration (which outlives the context).
void register_schemes(WebKitWebContext* context, const ShellConfig& config);

}  // namespace tovalin::platform
