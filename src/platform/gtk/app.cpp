// The shell's application: the single-instance registration on the session bus, the main loop
// with its set-up and reopen requests, posting to the main thread, and creating a configured
// window (native window, view and bridge from their own units).
#include <fmt/format.h>

#include "core/log.hpp"
#include "core/panic.hpp"
#include "platform/gtk/shell_impl.hpp"
#include "platform/gtk/window_icon.hpp"

namespace tovalin::platform {

namespace {

// Blocks until the user closes the dialog. It initialises GTK itself, so it also works before the
// main loop has started; without a display only the log line remains.
void show_failure_dialog(const ShellConfig& config, std::string_view text) {
    // What the dialog says also reaches the log, for whoever reads it later.
    append_native_log(fmt::format("[native] startup-failure-dialog {}", text));
    if (!gtk_init_check(nullptr, nullptr)) return;
    set_default_window_icon(config.window_icon);
    // The C call below needs terminated text, which a string_view does not promise. It goes in as
    // an argument to "%s", so a percent sign in the message is not read as a format.
    std::string shown(text);
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                               "%s cannot start", config.product_name.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", shown.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), config.product_name.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    // Destroying the dialog only queues work; running the pending events lets it vanish from the
    // screen before the caller goes on.
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace

void GtkShell::show_startup_failure(std::string_view text) {
    show_failure_dialog(m_impl->config, text);
}

GtkShell::GtkShell(ShellConfig config, GtkShellOptions options)
    : m_impl(std::make_unique<Impl>(std::move(config), options)) {
    m_impl->app = gtk::adopt(gtk_application_new(m_impl->config.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS));
}

GtkShell::~GtkShell() = default;

// False means another process already holds the identifier and has been asked to activate, which
// runs its reopen handler; this process should then end without calling `run`.
bool GtkShell::register_instance() {
    GApplication* app = G_APPLICATION(m_impl->app.get());
    gtk::GErrorSlot error;
    // No session bus: run without single-instance handling.
    if (!g_application_register(app, nullptr, error.out())) return true;
    if (g_application_get_is_remote(app)) {
        g_application_activate(app);
        // The request must leave before this process ends.
        if (GDBusConnection* bus = g_application_get_dbus_connection(app))
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        return false;
    }
    return true;
}

// Gives up the bus name while this process keeps running, so that another instance can register as
// the primary one. The call blocks for up to 5 seconds. The number in the reply needs no check:
// released, unknown name and not the owner all mean that this process no longer holds it.
Status GtkShell::release_instance() {
    GApplication* app = G_APPLICATION(m_impl->app.get());
    GDBusConnection* bus = g_application_get_dbus_connection(app);
    const char* id = g_application_get_application_id(app);
    if (!bus || !id) return {};  // never registered on a bus
    gtk::GErrorSlot error;
    gtk::GVariantPtr reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", id), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
    if (!reply) return fail("cannot release the instance name: {}", error.message("no reply"));
    return {};
}

// Counterpart of `release_instance`, also blocking for up to 5 seconds. Without a bus connection
// there is no name to take, which counts as success.
Status GtkShell::reclaim_instance() {
    GApplication* app = G_APPLICATION(m_impl->app.get());
    GDBusConnection* bus = g_application_get_dbus_connection(app);
    const char* id = g_application_get_application_id(app);
    if (!bus || !id) return {};
    constexpr guint32 kDoNotQueue = 4;  // DBUS_NAME_FLAG_DO_NOT_QUEUE, as GApplication asks
    constexpr guint32 kPrimaryOwner = 1, kAlreadyOwner = 4;
    gtk::GErrorSlot error;
    gtk::GVariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", "RequestName",
                                                       g_variant_new("(su)", id, kDoNotQueue), G_VARIANT_TYPE("(u)"),
                                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
    if (!reply) return fail("cannot take the instance name back: {}", error.message("no reply"));
    guint32 answer = 0;
    g_variant_get(reply.get(), "(u)", &answer);
    // Since the request refuses to queue, a name held by another process is answered at once with
    // a different number instead of leaving this one waiting in line.
    if (answer != kPrimaryOwner && answer != kAlreadyOwner)
        return fail("cannot take the instance name back: another process owns {}", id);
    return {};
}

// Runs the main loop until `exit` and returns the code given there. The first activation performs
// the set-up and later ones are reopen requests, whether they come from this process or from a
// second instance.
int GtkShell::run(std::function<Status()> setup, std::function<void()> on_reopen) {
    m_impl->setup = std::move(setup);
    m_impl->on_reopen = std::move(on_reopen);
    g_signal_connect(m_impl->app.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                         auto* impl = static_cast<Impl*>(data);
                         if (!impl->setup_done) {
                             // Set before the work starts, so an activation that arrives while
                             // set-up runs a nested loop, such as the failure dialog's, cannot
                             // start it a second time.
                             impl->setup_done = true;
                             impl->init_web_context();
                             set_default_window_icon(impl->config.window_icon);
                             auto result = impl->setup();
                             if (!result)
                                 fatal_then("Failed to setup app: " + result.error(),
                                            [&] { show_failure_dialog(impl->config, result.error()); });
                             return;
                         }
                         if (impl->on_reopen) impl->on_reopen();
                     }),
                     m_impl.get());
    // Keeps the loop alive while the application has no window registered with it; `exit` releases
    // this hold.
    g_application_hold(G_APPLICATION(m_impl->app.get()));
    g_application_run(G_APPLICATION(m_impl->app.get()), 0, nullptr);
    std::unordered_map<std::uint64_t, std::function<void()>> dropped;
    {
        // `post` checks `ended` under the same mutex, so each piece of work is either in `waiting`
        // before the swap or refused afterwards.
        std::lock_guard lock(m_impl->posted->mutex);
        m_impl->posted->ended = true;
        dropped.swap(m_impl->posted->waiting);
    }
    dropped.clear();  // outside the lock: a dropped piece's destructor may post again
    return m_impl->exit_code;
}

// Queues work for the main thread from any thread. The function itself stays in `waiting` and the
// idle callback carries only its id, so `run` can drop unfinished work while callbacks are still
// outstanding. Once the loop has ended, new work is discarded without notice.
void GtkShell::post(std::function<void()> fn) {
    auto posted = m_impl->posted;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(posted->mutex);
        if (posted->ended) return;
        id = posted->next++;
        posted->waiting.emplace(id, std::move(fn));
    }
    gtk::idle_call([posted = std::move(posted), id] {
        std::function<void()> work;
        {
            std::lock_guard lock(posted->mutex);
            auto it = posted->waiting.find(id);
            // The entry is gone when `run` has dropped it in the meantime.
            if (it == posted->waiting.end()) return;
            work = std::move(it->second);
            posted->waiting.erase(it);
        }
        // Called without the lock, because the work may itself call `post`, which takes the same
        // mutex.
        work();
    });
}

bool GtkShell::on_main_thread() const {
    return std::this_thread::get_id() == m_impl->main_thread;
}

// False before `run` as well as during it; true once `run` has closed the queue to new work.
bool GtkShell::loop_ended() const {
    std::lock_guard lock(m_impl->posted->mutex);
    return m_impl->posted->ended;
}

// Callable from any thread. From a worker the request goes through `post`, so after the loop has
// ended it has no effect and the exit code stays as it was.
void GtkShell::exit(int code) {
    auto quit = [impl = m_impl.get(), code] {
        impl->exit_code = code;
        g_application_release(G_APPLICATION(impl->app.get()));
        g_application_quit(G_APPLICATION(impl->app.get()));
    };
    if (on_main_thread())
        quit();
    else
        post(quit);
}

WindowSystem& GtkShell::windows() {
    return m_impl->window_system;
}

void GtkShell::set_invoke_handler(InvokeHandler handler) {
    m_impl->handler = std::move(handler);
}

// Builds the native window, its entry in `windows`, the view and the optional sprite layer, then
// starts loading the page. Labels are unique, since commands and events find their window by
// label.
Status GtkShell::create_window(const WindowConfig& config) {
    auto* impl = m_impl.get();
    if (impl->find(config.label)) return fail("a window with label `{}` already exists", config.label);

    GtkWindow* window = impl->create_native_window(config);
    // The entry exists before its view does; `deliver` skips the window until `view` is set.
    NativeWindow& native = impl->windows[config.label];
    native.label = config.label;
    native.window = window;
    native.close_command = config.close_command;
    native.close_command_args = config.close_command_args;
    native.fullscreen_when_shown = config.fullscreen_when_shown;
    native.takes_pointer_focus = config.hover_moves;
    // The window's own focus handlers run before those the view connects to its toplevel.
    impl->connect_window_signals(window, config);
    WebKitWebView* view = impl->create_view(config);
    native.view = view;
    // Added before the page loads, because the bridge ignores sprite messages for a window without
    // a layer.
    if (config.native_sprites) impl->add_sprite_layer(native);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    // The route travels in the fragment: "/pet" loads "index.html#/pet". Both forms begin with a
    // prefix that `is_local_page` accepts, without which the page's commands would be refused.
    // `dev_url` must end in "/", as nothing is inserted between the two.
    std::string url = impl->options.dev_server ? impl->config.dev_url + "index.html#" + config.route
                                               : "tovalin://localhost/index.html#" + config.route;
    webkit_web_view_load_uri(view, url.c_str());
    gtk_widget_show(GTK_WIDGET(view));
    // Realizing creates the underlying GDK window without showing it, so a window configured as
    // hidden has one too.
    gtk_widget_realize(GTK_WIDGET(window));
    if (config.visible) gtk_window_present(window);
    return {};
}

// Acts like a click on the close button, so the window's own close handling still decides what
// happens. Success means the request was made, not that the window is gone.
Status GtkShell::request_close(std::string_view label) {
    auto* win = m_impl->find(label);
    if (!win) return fail("window not found: {}", label);
    gtk_window_close(win->window);
    return {};
}

}  // namespace tovalin::platform
