/*
 * Runs a GTK application whose windows each hold one WebKit page, serves those pages from custom
 * URI schemes, and carries commands and events between page and native code. GtkShell::run enters
 * the main loop; the first activation builds the web context and then calls setup, and
 * create_window needs that context to exist. A page command travels from the script message signal
 * through handle_message to a built-in plugin command or the invoke handler, and its answer
 * returns through a resolver. Events go the other way, as script evaluated in the page. Shell,
 * window system and signal handlers share one Impl, whose window map belongs to the main thread.
 */
#include "platform/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/dirs.hpp"
#include "core/json_read.hpp"
#include "core/panic.hpp"
#include "platform/gtk/bridge_script.hpp"

namespace tovalin::platform {

namespace {

// What the shell keeps for each window. Entries live in Impl::windows and are erased by the
// window's destroy handler, so a pointer to one must not be kept past that point.
struct NativeWindow {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    bool ignore_cursor = false;
    // An empty optional means no limit was set. Both values are kept because apply_size_hints
    // sends them to GTK together.
    std::optional<Size> min_size, max_size;
    // Empty means a close request is not turned into a command; create_window then leaves
    // run_close_command unconnected.
    std::string close_command;
    // JSON text, parsed at each close request. Text that does not parse to an object is replaced
    // by an empty object.
    std::string close_command_args;
    // Makes show put the window full screen on its monitor and hide take it out of full screen
    // again.
    bool fullscreen_when_shown = false;
};

// Only pages that we serve ourselves may use the bridge.
bool is_local_page(const char* uri, bool dev_server, const std::string& dev_url) {
    // A view that has loaded nothing yet can report a null URI, which counts as not local.
    if (!uri) return false;
    std::string_view u(uri);
    if (u.starts_with("tovalin://localhost/")) return true;
    // The development address counts only when the shell runs with the dev server option;
    // otherwise dev_url is ignored even if it is set.
    return dev_server && u.starts_with(dev_url);
}

// Builds the text that the page's invoke parses: a success with no value becomes
// {"ok":true,"value":null}. With ok false the page throws the value, so the caller's promise is
// rejected with it. Invalid UTF-8 is replaced instead of making dump throw, since a throw here
// would leave the page waiting without an answer.
std::string reply_text(bool ok, const Json& value) {
    Json reply = Json::object();
    reply["ok"] = ok;
    reply["value"] = value;
    return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// Window operations addressed by label. The object holds no window state of its own: each call
// looks the label up in Impl, and an unknown label comes back as an error. Positions and sizes are
// in GTK's logical pixels, except for the frame, monitor and cursor queries, which multiply by the
// scale factor to give physical pixels.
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
    Status set_background(std::string_view label, Rgba colour) override;
    Status set_page_background(std::string_view label, Rgba colour) override;
    Status set_shadow(std::string_view label, bool shadow) override;
    std::vector<Monitor> monitors() const override;
    Result<std::optional<Monitor>> current_monitor(std::string_view label) const override;
    Result<std::optional<Monitor>> primary_monitor() const override;
    Result<Point> cursor_position() const override;

private:
    Result<NativeWindow*> get(std::string_view label) const;
    // The realized native window behind the label.
    Result<GdkWindow*> native_surface(std::string_view label) const;
    // The member pointer selects which stored limit to change, so the minimum and maximum setters
    // share one path.
    Status set_size_limit(std::string_view label, std::optional<Size> NativeWindow::*limit, Size size);
    GtkShell::Impl& m_impl;
};

// State shared by the shell, the window system and the GTK callbacks, which receive it as a raw
// pointer. It therefore has to stay at one address and outlive the main loop; GtkShell holds it in
// a unique_ptr for its whole life.
struct GtkShell::Impl {
    ShellConfig config;
    GtkShellOptions options;
    // When set, it is handed to an automation session in preference to first_view.
    WebKitWebView* automation_view = nullptr;
    GtkApplication* app = nullptr;
    WebKitWebContext* web_context = nullptr;
    // The view that owns the connection to web_context; later views are created as related to it.
    WebKitWebView* first_view = nullptr;
    // The transparent comparator lets find take a string_view without building a string. Map nodes
    // do not move, so inserting another window leaves existing NativeWindow pointers valid.
    std::map<std::string, NativeWindow, std::less<>> windows;
    GtkWindowSystem window_system{*this};
    InvokeHandler handler;
    std::function<Status()> setup;
    std::function<void()> on_reopen;
    // Tells the first activation, which runs setup, from later ones, which call on_reopen.
    bool setup_done = false;
    int exit_code = 0;
    // Atomic because post and loop_ended may read it from other threads while run sets it.
    std::atomic<bool> ended{false};
    // Taken at construction, so the shell must be constructed on the same thread that later calls
    // run. Otherwise replies and events would be sent directly from the wrong thread.
    std::thread::id main_thread = std::this_thread::get_id();

    Impl(ShellConfig cfg, GtkShellOptions opts) : config(std::move(cfg)), options(opts) {}

    NativeWindow* find(std::string_view label) {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : &it->second;
    }
    NativeWindow* find_by_view(WebKitWebView* view) {
        for (auto& [k, w] : windows)
            if (w.view == view) return &w;
        return nullptr;
    }

    void init_web_context();
    void handle_message(NativeWindow& win, JSCValue* message, WebKitScriptMessageReply* reply);
    void deliver(NativeWindow& win, std::string_view event, const Json& payload);
    bool handle_plugin(NativeWindow& win, const std::string& key, const Json& args,
                       std::function<void(bool, Json)>& resolve);
};

// ---------------------------------------------------------------- pages and assets

namespace {

// Answers one scheme request from memory. The GBytes copies the body, so the string may go away on
// return. The response takes ownership of the SoupMessageHeaders, which is why that object is not
// released below while the other three are.
void finish_with(WebKitURISchemeRequest* request, std::string body, const std::string& mime, guint status,
                 const std::vector<std::pair<const char*, std::string>>& headers) {
    auto* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) soup_message_headers_append(h, name, value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, h);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Serves the application's own pages through the config.page callback; data is the ShellConfig
// inside Impl, passed at scheme registration. A missing callback and an unknown path both give a
// 404.
void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    const auto& config = *static_cast<const ShellConfig*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    auto asset = config.page ? config.page(path) : std::nullopt;
    if (!asset) {
        finish_with(request, "not found", "text/plain", 404, {});
        return;
    }
    std::vector<std::pair<const char*, std::string>> headers = {{"Access-Control-Allow-Origin", "tovalin://localhost"}};
    // The comparison is exact, so the page callback has to return plain text/html, without a
    // charset parameter, for the policy to be attached.
    if (asset->mime == "text/html") headers.emplace_back("Content-Security-Policy", config.page_csp);
    finish_with(request, std::move(asset->body), asset->mime, 200, headers);
}

// Serves local files through config.local_file. The error text of a failed lookup becomes the body
// of the 404.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    const auto& config = *static_cast<const ShellConfig*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // Our pages load from another scheme, so these responses are cross-origin for them. The header
    // is also sent with the 404, so that the page can read the error text.
    std::vector<std::pair<const char*, std::string>> headers = {{"Access-Control-Allow-Origin", "*"}};
    auto file = config.local_file ? config.local_file(path ? path : "") : Result<ServedFile>(fail("not found"));
    if (!file) {
        finish_with(request, file.error(), "text/plain", 404, headers);
        return;
    }
    // The file behind a path can change on disk, so a stored copy must be checked again before it
    // is reused.
    headers.emplace_back("Cache-Control", "no-cache");
    finish_with(request, std::move(file->body), file->mime, 200, headers);
}

}  // namespace

// Creates the web context that the windows share. The activate handler calls it once, before
// setup, because the first view in create_window is constructed with web_context. When an
// application directory is unavailable, a folder under the system's temporary directory takes its
// place.
void GtkShell::Impl::init_web_context() {
    auto data = app_data_dir().value_or(std::filesystem::temp_directory_path() / kAppIdentifier);
    auto cache = app_cache_dir().value_or(std::filesystem::temp_directory_path() / kAppIdentifier);
    auto webkit_data = (data / "webkit").string();
    auto webkit_cache = (cache / "webkit").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", webkit_data.c_str(), "base-cache-directory", webkit_cache.c_str(), nullptr);
    web_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    // The scheme callbacks keep a pointer to config rather than a copy, with no destroy function,
    // so config must stay alive and in place as long as the context can serve requests.
    webkit_web_context_register_uri_scheme(web_context, kPageScheme, serve_page, &config, nullptr);
    webkit_web_context_register_uri_scheme(web_context, kAssetScheme, serve_asset, &config, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Registering the schemes as secure keeps WebKit from treating their content as insecure, and
    // CORS registration lets pages make cross-origin requests to them. Both schemes need both,
    // since a page from the first loads files from the second.
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);

    if (options.automation) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                             auto* self = static_cast<Impl*>(data);
                             auto* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, "Tovalin");
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                                  auto* s = static_cast<Impl*>(d);
                                                  // The choice is made when the session asks for a
                                                  // view, not when it starts, so windows created in
                                                  // between are taken into account.
                                                  if (s->automation_view) return s->automation_view;
                                                  return s->first_view;
                                              }),
                                              self);
                         }),
                         this);
    }
}

// ---------------------------------------------------------------- command bridge

void GtkShell::Impl::handle_message(NativeWindow& win, JSCValue* value, WebKitScriptMessageReply* reply) {
    // The resolver may run on any thread; the reply goes back on the main thread.
    // The reply value is made in the message's own script context, kept alive until then.
    webkit_script_message_reply_ref(reply);
    // The context belongs to the message value, which may be released when the signal handler
    // returns. The extra reference, like the one on reply, is given back in deliver_reply.
    JSCContext* js_context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    // Must be called exactly once for each message. The call that delivers the answer also drops
    // the two references taken above, so a second call would release them twice, and no call would
    // leave the page's promise pending.
    auto resolve = std::function<void(bool, Json)>([this, reply, js_context](bool ok, Json result) {
        // The text is built on the calling thread; only the script objects wait for the main
        // thread. The shared_ptr keeps the closure copyable, as std::function requires, without
        // copying the text along with it.
        auto text = std::make_shared<std::string>(reply_text(ok, result));
        auto deliver_reply = [reply, js_context, text] {
            JSCValue* v = jsc_value_new_string(js_context, text->c_str());
            webkit_script_message_reply_return_value(reply, v);
            g_object_unref(v);
            g_object_unref(js_context);
            webkit_script_message_reply_unref(reply);
        };
        if (std::this_thread::get_id() == main_thread) {
            deliver_reply();
        } else {
            auto* fn = new std::function<void()>(std::move(deliver_reply));
            // Default priority puts the reply ahead of GTK's redraw work, which runs at idle
            // priority. The destroy function frees the boxed closure even if the source is removed
            // before it runs.
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                +[](gpointer d) -> gboolean {
                    (*static_cast<std::function<void()>*>(d))();
                    return G_SOURCE_REMOVE;
                },
                fn, +[](gpointer d) { delete static_cast<std::function<void()>*>(d); });
        }
    });

    // The check uses the view's address at the time of the message, not the one it was opened
    // with. A refusal goes through resolve too, so the page gets a rejected promise instead of
    // silence.
    if (!is_local_page(webkit_web_view_get_uri(win.view), options.dev_server, config.dev_url)) {
        resolve(false, Json("Command refused: the page is not served by this application"));
        return;
    }

    // Starts as JSON null, so a message that is not a string skips the parsing and fails the
    // object check below.
    Json request;
    if (jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        // The raw text is checked before parsing, so that a message which breaks the limits never
        // reaches the parser.
        auto checked = check_command_message(text ? std::string_view(text) : std::string_view());
        if (!checked) {
            g_free(text);
            resolve(false, Json(checked.error()));
            return;
        }
        // With exceptions turned off, bad JSON gives a discarded value. It is not an object and is
        // reported as malformed below.
        request = Json::parse(text, nullptr, false);
        g_free(text);
    }
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
        resolve(false, Json("malformed command message"));
        return;
    }
    std::string name = request["cmd"].get<std::string>();
    // A missing args member becomes an empty object, the same default that invoke uses in the
    // page.
    Json args = request.contains("args") ? request["args"] : Json::object();

    Invocation inv;
    inv.command = std::move(name);
    inv.args = std::move(args);
    inv.window_label = win.label;
    inv.webview_label = win.label;
    // From here on the resolver lives in the invocation, and the local resolve must not be used.
    // The plugin callback below therefore answers through call.resolver.
    inv.resolver = std::move(resolve);
    route_invocation(
        std::move(inv), handler,
        [&](Invocation& call) { return handle_plugin(win, call.command, call.args, call.resolver); },
        config.plugin_allowed);
}

// Answers the built-in plugin commands. True means the command was recognised and resolve has been
// called, also when the operation failed; false means resolve was left untouched and the command
// is someone else's to answer. Each new branch has to keep that pairing, or a message is answered
// twice or not at all.
bool GtkShell::Impl::handle_plugin(NativeWindow& win, const std::string& key, const Json& args,
                                   std::function<void(bool, Json)>& resolve) {
    auto& ws = window_system;
    auto status_reply = [&](const Status& s) {
        if (s)
            resolve(true, nullptr);
        else
            resolve(false, Json(s.error()));
    };
    // Listening is kept by the page; native code delivers every event to its targets.
    if (key == "plugin:event|listen" || key == "plugin:event|unlisten") {
        // For listen the page's own handler id is echoed back. An unlisten message carries eventId
        // instead of handler, so its answer is null.
        resolve(true, args.value("handler", Json(nullptr)));
        return true;
    }
    // A window command acts on the calling window unless args name another one. For example, a
    // show command from main with the label panel shows panel, and without a label it shows main.
    std::string label =
        args.contains("label") && args["label"].is_string() ? args["label"].get<std::string>() : win.label;
    if (key == "plugin:window|set_title") {
        // A missing value or one that is not a string sets an empty title rather than failing.
        std::string title = args.contains("value") && args["value"].is_string() ? args["value"].get<std::string>() : "";
        status_reply(ws.set_title(label, title));
        return true;
    }
    if (key == "plugin:window|title") {
        auto t = ws.title(label);
        if (t)
            resolve(true, *t);
        else
            resolve(false, t.error());
        return true;
    }
    if (key == "plugin:window|set_focus") {
        status_reply(ws.focus(label));
        return true;
    }
    if (key == "plugin:window|show") {
        status_reply(ws.show(label));
        return true;
    }
    if (key == "plugin:window|hide") {
        status_reply(ws.hide(label));
        return true;
    }
    if (key == "plugin:window|is_visible") {
        auto v = ws.is_visible(label);
        if (v)
            resolve(true, *v);
        else
            resolve(false, v.error());
        return true;
    }
    if (key == "plugin:window|scale_factor") {
        auto v = ws.scale_factor(label);
        if (v)
            resolve(true, *v);
        else
            resolve(false, v.error());
        return true;
    }
    if (key == "plugin:window|start_dragging") {
        auto* target = find(label);
        if (!target) {
            resolve(false, Json("window not found: " + label));
            return true;
        }
        // Called while the primary button is down on the page: the window follows the pointer
        // until it is released.
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(target->window));
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) {
            resolve(false, Json("no pointer device"));
            return true;
        }
        // The move needs the pointer's position in root coordinates, which is what the device
        // reports, rather than a position inside the page.
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(target->window, 1, x, y, GDK_CURRENT_TIME);
        // The answer goes out once the move has been started; it does not wait for the button to
        // be released.
        resolve(true, nullptr);
        return true;
    }
    if (key == "plugin:app|version") {
        resolve(true, config.version);
        return true;
    }
    if (key == "plugin:app|name") {
        resolve(true, config.product_name);
        return true;
    }
    if (key == "plugin:app|identifier") {
        resolve(true, config.identifier);
        return true;
    }
    return false;
}

void GtkShell::Impl::deliver(NativeWindow& win, std::string_view event, const Json& payload) {
    if (!win.view) return;
    // Dumping the name as JSON adds the quotes and escapes, so any event name stays one string
    // literal in the script.
    std::string script = "window.__TOVALIN_IPC__&&window.__TOVALIN_IPC__.dispatch(" + Json(std::string(event)).dump() +
                         "," + payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
    webkit_web_view_evaluate_javascript(win.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------- shell

GtkShell::GtkShell(ShellConfig config, GtkShellOptions options)
    : m_impl(std::make_unique<Impl>(std::move(config), options)) {
    // The identifier is also the name the application takes on the session bus, which
    // release_instance and reclaim_instance give up and request again.
    m_impl->app = gtk_application_new(m_impl->config.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
}

GtkShell::~GtkShell() {
    if (m_impl->app) g_object_unref(m_impl->app);
}

// Returns true when this process should carry on and false when another instance already runs. In
// that case the activation sent below reaches the running instance, whose setup is done, so its
// activate handler calls on_reopen. Call it before run.
bool GtkShell::register_instance() {
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(m_impl->app), nullptr, &error)) {
        // No session bus: run without single-instance handling.
        if (error) g_error_free(error);
        return true;
    }
    if (g_application_get_is_remote(G_APPLICATION(m_impl->app))) {
        g_application_activate(G_APPLICATION(m_impl->app));
        // The request must leave before this process ends.
        if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(m_impl->app)))
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        return false;
    }
    return true;
}

// Gives up the bus name while this process is still running, so that another process can become
// the primary instance. The call blocks for at most 5000 milliseconds. Without a bus there is
// nothing to release, which counts as success.
Status GtkShell::release_instance() {
    GApplication* app = G_APPLICATION(m_impl->app);
    GDBusConnection* bus = g_application_get_dbus_connection(app);
    const char* id = g_application_get_application_id(app);
    if (!bus || !id) return {};  // never registered on a bus
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", id),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        std::string text = error ? error->message : "no reply";
        if (error) g_error_free(error);
        return fail("cannot release the instance name: {}", text);
    }
    g_variant_unref(reply);
    return {};
}

// Counterpart of release_instance: asks for the name again and fails if another process took it in
// the meantime. Blocks for at most 5000 milliseconds.
Status GtkShell::reclaim_instance() {
    GApplication* app = G_APPLICATION(m_impl->app);
    GDBusConnection* bus = g_application_get_dbus_connection(app);
    const char* id = g_application_get_application_id(app);
    if (!bus || !id) return {};
    // This 4 is a request flag, whereas kAlreadyOwner below is a reply code that happens to have
    // the same number.
    constexpr guint32 kDoNotQueue = 4;  // DBUS_NAME_FLAG_DO_NOT_QUEUE, as GApplication asks
    constexpr guint32 kPrimaryOwner = 1, kAlreadyOwner = 4;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", id, kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        std::string text = error ? error->message : "no reply";
        if (error) g_error_free(error);
        return fail("cannot take the instance name back: {}", text);
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    // Since queueing is refused, a name held by another process is answered with 3, which matches
    // neither accepted code. Answer 1 means the name was free and is now ours; 4 means we had
    // never lost it.
    if (answer != kPrimaryOwner && answer != kAlreadyOwner)
        return fail("cannot take the instance name back: another process owns {}", id);
    return {};
}

// Runs the main loop on the calling thread and returns the code given to exit. Setup does not run
// here directly but in the first activation, when the application is registered and the web
// context exists.
int GtkShell::run(std::function<Status()> setup, std::function<void()> on_reopen) {
    m_impl->setup = std::move(setup);
    m_impl->on_reopen = std::move(on_reopen);
    g_signal_connect(m_impl->app, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                         auto* impl = static_cast<Impl*>(data);
                         if (!impl->setup_done) {
                             // Set before setup is called, so that an activation arriving while
                             // setup is still running goes to on_reopen and does not start setup
                             // again.
                             impl->setup_done = true;
                             impl->init_web_context();
                             auto result = impl->setup();
                             if (!result) fatal("Failed to setup app: " + result.error());
                             return;
                         }
                         if (impl->on_reopen) impl->on_reopen();
                     }),
                     m_impl.get());
    // The hold keeps the loop running while no window exists, for instance before setup has made
    // one. The quit closure in exit gives it back.
    g_application_hold(G_APPLICATION(m_impl->app));
    g_application_run(G_APPLICATION(m_impl->app), 0, nullptr);
    // From this point post drops its work, because no loop is left to run it.
    m_impl->ended.store(true);
    return m_impl->exit_code;
}

// Queues work for the main loop from any thread. It defers even when called on the main thread, so
// fn never runs inside the caller. Once the loop has ended, the work is dropped silently.
void GtkShell::post(std::function<void()> fn) {
    if (m_impl->ended.load()) return;
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer d) -> gboolean {
            (*static_cast<std::function<void()>*>(d))();
            return G_SOURCE_REMOVE;
        },
        boxed, +[](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

bool GtkShell::on_main_thread() const {
    return std::this_thread::get_id() == m_impl->main_thread;
}
bool GtkShell::loop_ended() const {
    return m_impl->ended.load();
}

// Ends run with the given code. The exit code is stored in the same closure that quits, so run
// reads it only after it was set. From another thread the closure is posted, because the
// GApplication calls belong on the main thread.
void GtkShell::exit(int code) {
    auto quit = [impl = m_impl.get(), code] {
        impl->exit_code = code;
        g_application_release(G_APPLICATION(impl->app));
        g_application_quit(G_APPLICATION(impl->app));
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

// Sends an event to every window. The name and payload are copied into the closure, since a call
// from another thread returns before the windows are visited. That detour also keeps the window
// map on the main thread.
void GtkShell::emit(std::string_view event, const Json& payload) {
    auto send = [impl = m_impl.get(), event = std::string(event), payload] {
        for (auto& [label, win] : impl->windows) impl->deliver(win, event, payload);
    };
    if (on_main_thread())
        send();
    else
        post(std::move(send));
}

// As emit, but for one window. The label is looked up when the closure runs; if the window is gone
// by then, the event is dropped.
void GtkShell::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    auto send = [impl = m_impl.get(), label = std::string(label), event = std::string(event), payload] {
        if (auto* win = impl->find(label)) impl->deliver(*win, event, payload);
    };
    if (on_main_thread())
        send();
    else
        post(std::move(send));
}

namespace {

// A window manager's close of a window that runs a command instead (the window stays).
gboolean run_close_command(GtkWidget* w, GdkEvent*, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    for (auto& [label, win] : impl->windows) {
        // Without an invoke handler no command runs, yet the close is still stopped by the TRUE at
        // the end.
        if (GTK_WIDGET(win.window) != w || !impl->handler) continue;
        Invocation inv;
        inv.window_label = inv.webview_label = label;
        inv.command = win.close_command;
        inv.args = Json::parse(win.close_command_args, nullptr, false);
        if (!inv.args.is_object()) inv.args = Json::object();
        // No page is waiting for this command, so its result is discarded. The resolver still has
        // to be callable, because the handler answers every command the same way.
        inv.resolver = [](bool, Json) {};
        impl->handler(std::move(inv));
        // Leaving the loop at once matters: the handler may have created or destroyed windows,
        // which could invalidate the iteration.
        break;
    }
    return TRUE;
}

}  // namespace

// Builds a window with its page, registers it under its label and starts loading. Call it on the
// main thread, from setup or later. The order counts: the visual is chosen before the window is
// realized, and the script and message handler are in place before the page loads. A label already
// in use is refused before anything is created.
Status GtkShell::create_window(const WindowConfig& config) {
    auto* impl = m_impl.get();
    if (impl->find(config.label)) return fail("a window with label `{}` already exists", config.label);

    GtkWidget* widget = gtk_application_window_new(impl->app);
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
    gtk_window_set_focus_on_map(window, config.focus);
    // GTK sizes a window that is not resizable by its request, not by its default size, so the
    // configured size is given both ways.
    gtk_widget_set_size_request(widget, static_cast<int>(config.width), static_cast<int>(config.height));
    if (config.min_width || config.max_width) {
        GdkGeometry geometry{};
        // A missing bound falls back to the configured size. With width 400 and only min_width
        // 300, the allowed width runs from 300 to 400, so the window can shrink but not grow
        // beyond its initial width.
        geometry.min_width = static_cast<int>(config.min_width.value_or(config.width));
        geometry.min_height = static_cast<int>(config.min_height.value_or(config.height));
        geometry.max_width = static_cast<int>(config.max_width.value_or(config.width));
        geometry.max_height = static_cast<int>(config.max_height.value_or(config.height));
        gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                      static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (config.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(widget);
        // The alpha visual has to be set before the window is realized below. If the screen offers
        // none, the window keeps its normal visual, and set_background later refuses translucent
        // colours for it.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget, visual);
        gtk_widget_set_app_paintable(widget, TRUE);
    }

    // Each window has its own manager, because the injected script carries the window's label and
    // the message signal is tied to that label.
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    std::string script = kBridgeScript;
    auto at = script.find("__TOVALIN_LABEL__");
    // Dumping the label as JSON supplies the quotes, so main is inserted as "main" and special
    // characters are escaped. The placeholder must be present in the script: with a failed find,
    // replace would throw.
    script.replace(at, std::strlen("__TOVALIN_LABEL__"), Json(config.label).dump());
    std::string dev_pattern = impl->config.dev_url + "*";
    // The list ends at the first null. Without the dev server the second entry is null, so only
    // our own scheme is allowed.
    const gchar* allow[] = {"tovalin://*/*", impl->options.dev_server ? dev_pattern.c_str() : nullptr, nullptr};
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, user_script);
    webkit_user_script_unref(user_script);
    // The name has to match messageHandlers.tovalin in the bridge script and the detail of the
    // signal connected below. The variant with reply makes postMessage return a promise, which
    // invoke relies on.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "tovalin", nullptr);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // The reminder chime is Web Audio started by a timer, never by a gesture: it must not be held back.
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);

    // Every view after the first is related to it, so all pages share one web process.
    WebKitWebView* view = WEBKIT_WEB_VIEW(
        impl->first_view
            ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", impl->first_view, "user-content-manager", ucm,
                           "settings", settings, nullptr)
            : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->web_context, "user-content-manager", ucm,
                           "settings", settings, "is-controlled-by-automation", impl->options.automation, nullptr));
    // The view holds its own references to both objects, so the creation references can go. The
    // manager is still used below and stays alive through the view.
    g_object_unref(settings);
    g_object_unref(ucm);
    // Related views take their web context from this one, which is why only the first is
    // constructed with web_context.
    if (!impl->first_view) impl->first_view = view;

    if (config.transparent) {
        // WebKit otherwise paints an opaque background over the window, hiding its transparency.
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    NativeWindow& native = impl->windows[config.label];
    native.label = config.label;
    native.window = window;
    native.view = view;
    native.close_command = config.close_command;
    native.close_command_args = config.close_command_args;
    native.fullscreen_when_shown = config.fullscreen_when_shown;

    struct MessageCtx {
        Impl* impl;
        std::string label;
    };
    // The handler keeps the label rather than a NativeWindow pointer and looks it up for each
    // message, so it cannot reach an erased entry. The context is freed when the signal connection
    // goes away.
    auto* mctx = new MessageCtx{impl, config.label};
    g_signal_connect_data(
        ucm, "script-message-with-reply-received::tovalin",
        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                       gpointer data) -> gboolean {
            auto* c = static_cast<MessageCtx*>(data);
            if (auto* win = c->impl->find(c->label)) c->impl->handle_message(*win, message, reply);
            return TRUE;
        }),
        mctx, +[](gpointer data, GClosure*) { delete static_cast<MessageCtx*>(data); }, GConnectFlags(0));

    // Navigation stays on our own pages; other origins and new windows are refused.
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) -> gboolean {
                         auto* impl = static_cast<Impl*>(data);
                         // Only navigations are judged here; returning FALSE leaves responses to
                         // WebKit's default handling.
                         if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                         auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                         WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
                         WebKitURIRequest* request = webkit_navigation_action_get_request(action);
                         const char* uri = webkit_uri_request_get_uri(request);
                         // A new window is refused even for one of our own addresses. In either
                         // case about:blank is let through to the default handling, and a null
                         // address is refused.
                         if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                             !is_local_page(uri, impl->options.dev_server, impl->config.dev_url)) {
                             if (!(uri && std::string_view(uri) == "about:blank")) {
                                 webkit_policy_decision_ignore(decision);
                                 return TRUE;
                             }
                         }
                         return FALSE;
                     }),
                     impl);

    if (config.automation_target) impl->automation_view = view;
    if (config.close_hides) {
        // Returning TRUE stops GTK from destroying the window, so the page keeps its state and the
        // label remains usable for show.
        g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                             gtk_widget_hide(w);
                             return TRUE;
                         }),
                         nullptr);
    }
    // A close request of the screenshot windows ends what they show, as their own controls do
    // (cancel the overlay, close the pin); the windows stay for the next screenshot.
    if (!config.close_command.empty()) g_signal_connect(window, "delete-event", G_CALLBACK(run_close_command), impl);
    // Focus changes reach the window's own page as shell events.
    auto focus_event = +[](GtkWidget* w, GdkEventFocus* event, gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        for (auto& [label, win] : impl->windows)
            if (GTK_WIDGET(win.window) == w)
                impl->deliver(win, event->in ? "tovalin://focus" : "tovalin://blur", nullptr);
        // FALSE lets GTK go on with its own focus handling, which the event is only observed
        // alongside.
        return FALSE;
    };
    g_signal_connect(window, "focus-in-event", G_CALLBACK(focus_event), impl);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(focus_event), impl);
    // Removes the entry when GTK destroys the window, after which the label is unknown and can be
    // used again. The loop stops right after the erase, because the iterator is no longer valid.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                         auto* impl = static_cast<Impl*>(data);
                         for (auto it = impl->windows.begin(); it != impl->windows.end(); ++it)
                             if (GTK_WIDGET(it->second.window) == w) {
                                 impl->windows.erase(it);
                                 break;
                             }
                     }),
                     impl);

    std::string url = impl->options.dev_server ? impl->config.dev_url + "index.html#" + config.route
                                               : "tovalin://localhost/index.html#" + config.route;
    webkit_web_view_load_uri(view, url.c_str());
    gtk_widget_show(GTK_WIDGET(view));
    // Realizing creates the native window without showing it, so a window configured as hidden
    // already has a surface for calls that need one.
    gtk_widget_realize(widget);
    if (config.visible) gtk_window_present(window);
    return {};
}

// Runs body as an async function in the page and passes its result to done. An unknown label calls
// done before this method returns; otherwise done is called later from the main loop, when the
// script has finished or failed.
void GtkShell::call_page_function(std::string_view label, std::string_view body,
                                  std::function<void(Result<Json>)> done) {
    auto* win = m_impl->find(label);
    if (!win) {
        done(fail("window not found: {}", label));
        return;
    }
    // The C callback carries a single pointer, so the function is moved to the heap. The
    // unique_ptr in the callback takes it back and frees it on each path.
    auto* boxed = new std::function<void(Result<Json>)>(std::move(done));
    std::string code(body);
    webkit_web_view_call_async_javascript_function(
        win->view, code.c_str(), static_cast<gssize>(code.size()), nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(Result<Json>)>> cb(
                static_cast<std::function<void(Result<Json>)>*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                std::string message = error ? error->message : "script failed";
                if (error) g_error_free(error);
                (*cb)(fail(message));
                return;
            }
            // Undefined has no JSON form and is reported as null. A result nested too deeply for
            // check_json_depth also stays null and is not reported as an error.
            Json out = nullptr;
            if (!jsc_value_is_undefined(value)) {
                gchar* json = jsc_value_to_json(value, 0);
                if (json && check_json_depth(json)) out = Json::parse(json, nullptr, false);
                g_free(json);
            }
            g_object_unref(value);
            (*cb)(std::move(out));
        },
        boxed);
}

// Writes the visible part of the page to path as a PNG. An unknown label calls done at once;
// otherwise done is called from the main loop with either the snapshot's or the file's failure.
void GtkShell::save_snapshot(std::string_view label, std::string path, std::function<void(Status)> done) {
    auto* win = m_impl->find(label);
    if (!win) {
        done(fail("window not found: {}", label));
        return;
    }
    struct Job {
        std::string path;
        std::function<void(Status)> done;
    };
    auto* job = new Job{std::move(path), std::move(done)};
    webkit_web_view_get_snapshot(
        win->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Job> job(static_cast<Job*>(data));
            GError* error = nullptr;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!surface) {
                std::string message = error ? error->message : "snapshot failed";
                if (error) g_error_free(error);
                job->done(fail(message));
                return;
            }
            auto rc = cairo_surface_write_to_png(surface, job->path.c_str());
            cairo_surface_destroy(surface);
            if (rc != CAIRO_STATUS_SUCCESS)
                job->done(fail("cannot write {}", job->path));
            else
                job->done({});
        },
        job);
}

// Takes the same route as a close by the window manager, so the delete-event handlers still decide
// whether the window hides, runs its command or is destroyed. Success means only that the close
// was requested.
Status GtkShell::request_close(std::string_view label) {
    auto* win = m_impl->find(label);
    if (!win) return fail("window not found: {}", label);
    gtk_window_close(win->window);
    return {};
}

// ---------------------------------------------------------------- window system

namespace {
int monitor_index(GdkDisplay* display, GdkMonitor* m);
}  // namespace

// Turns an unknown label into the error that the other methods pass on. The returned pointer is
// valid until the window is destroyed.
Result<NativeWindow*> GtkWindowSystem::get(std::string_view label) const {
    auto* w = m_impl.find(label);
    if (!w) return fail("window not found: {}", label);
    return w;
}

// Realizes the window if needed, so calls that work on the GdkWindow also succeed for a window
// that was never shown.
Result<GdkWindow*> GtkWindowSystem::native_surface(std::string_view label) const {
    auto w = get(label);
    if (!w) return fail(w.error());
    GtkWidget* widget = GTK_WIDGET((*w)->window);
    if (!gtk_widget_get_realized(widget)) gtk_widget_realize(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return fail("window has no native surface: {}", label);
    return gdk;
}

bool GtkWindowSystem::exists(std::string_view label) const {
    return m_impl.find(label) != nullptr;
}

std::vector<std::string> GtkWindowSystem::labels() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : m_impl.windows) out.push_back(k);
    return out;
}

Status GtkWindowSystem::show(std::string_view label) {
    auto w = get(label);
    if (!w) return fail(w.error());
    // The screenshot overlay is full screen on the monitor it was placed on, so that window
    // managers put it over their panels too.
    if ((*w)->fullscreen_when_shown) {
        int x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_position((*w)->window, &x, &y);
        gtk_window_get_size((*w)->window, &width, &height);
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET((*w)->window));
        // The window's centre picks the monitor: at 1920,0 with size 1920 by 1080 the point is
        // 2880,540, which lies on the right-hand one of two such monitors. A corner could fall on
        // a neighbouring monitor.
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x + width / 2, y + height / 2);
        if (monitor)
            gtk_window_fullscreen_on_monitor((*w)->window, gtk_widget_get_screen(GTK_WIDGET((*w)->window)),
                                             monitor_index(display, monitor));
    }
    gtk_widget_show((*w)->window ? GTK_WIDGET((*w)->window) : nullptr);
    return {};
}

Status GtkWindowSystem::hide(std::string_view label) {
    auto w = get(label);
    if (!w) return fail(w.error());
    // Undoes what show did, so that the window does not stay full screen while it is placed for
    // its next showing.
    if ((*w)->fullscreen_when_shown) gtk_window_unfullscreen((*w)->window);
    gtk_widget_hide(GTK_WIDGET((*w)->window));
    return {};
}

Status GtkWindowSystem::focus(std::string_view label) {
    auto w = get(label);
    if (!w) return fail(w.error());
    // Presenting also shows a hidden window and restores a minimized one, so this does more than
    // move the keyboard focus.
    gtk_window_present((*w)->window);
    return {};
}

Result<bool> GtkWindowSystem::is_visible(std::string_view label) const {
    auto w = get(label);
    if (!w) return fail(w.error());
    // Reports GTK's visible flag: a shown window counts as visible even when it is minimized or
    // covered by others.
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET((*w)->window)));
}

Result<bool> GtkWindowSystem::is_focused(std::string_view label) const {
    auto w = get(label);
    if (!w) return fail(w.error());
    return static_cast<bool>(gtk_window_is_active((*w)->window));
}

Status GtkWindowSystem::set_title(std::string_view label, std::string_view title) {
    auto w = get(label);
    if (!w) return fail(w.error());
    // A string_view need not end in a null character, which the C call requires, hence the
    // temporary string.
    gtk_window_set_title((*w)->window, std::string(title).c_str());
    return {};
}

Result<std::string> GtkWindowSystem::title(std::string_view label) const {
    auto w = get(label);
    if (!w) return fail(w.error());
    const char* t = gtk_window_get_title((*w)->window);
    return std::string(t ? t : "");
}

Result<Point> GtkWindowSystem::position(std::string_view label) const {
    auto w = get(label);
    if (!w) return fail(w.error());
    int x = 0, y = 0;
    gtk_window_get_position((*w)->window, &x, &y);
    return Point{double(x), double(y)};
}

Status GtkWindowSystem::set_position(std::string_view label, Point p) {
    auto w = get(label);
    if (!w) return fail(w.error());
    // Rounds to the nearest pixel, so 10.6 becomes 11, where a plain cast would cut it to 10.
    gtk_window_move((*w)->window, static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
    return {};
}

Result<Size> GtkWindowSystem::size(std::string_view label) const {
    auto w = get(label);
    if (!w) return fail(w.error());
    int width = 0, height = 0;
    gtk_window_get_size((*w)->window, &width, &height);
    return Size{double(width), double(height)};
}

Status GtkWindowSystem::set_size(std::string_view label, Size s) {
    auto w = get(label);
    if (!w) return fail(w.error());
    int width = static_cast<int>(std::lround(s.width)), height = static_cast<int>(std::lround(s.height));
    // The request acts as a lower bound, so it is changed before the resize; a larger old request
    // would keep the window from shrinking. It also sets the size of a window that is not
    // resizable.
    gtk_widget_set_size_request(GTK_WIDGET((*w)->window), width, height);
    gtk_window_resize((*w)->window, width, height);
    return {};
}

// Centres on the primary monitor, or on the first one when none is marked primary, and not on the
// monitor the window is on. Without a monitor the window stays where it is and the call still
// succeeds.
Status GtkWindowSystem::center(std::string_view label) {
    auto w = get(label);
    if (!w) return fail(w.error());
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return {};
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size((*w)->window, &width, &height);
    // The monitor's own origin is added because coordinates span all monitors. A 400 by 300 window
    // on a 1920 by 1080 monitor at 1920,0 goes to 1920 + 760 = 2680 and 390.
    gtk_window_move((*w)->window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    return {};
}

Result<double> GtkWindowSystem::scale_factor(std::string_view label) const {
    auto w = get(label);
    if (!w) return fail(w.error());
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET((*w)->window)));
}

Result<Rect> GtkWindowSystem::outer_frame_physical(std::string_view label) const {
    auto w = get(label);
    if (!w) return fail(w.error());
    // GTK's own idea of the frame origin and size: it includes moves still on their way to
    // the server, which the server's frame extents would not. Our windows are undecorated
    // except the control panel.
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position((*w)->window, &x, &y);
    gtk_window_get_size((*w)->window, &width, &height);
    double s = gtk_widget_get_scale_factor(GTK_WIDGET((*w)->window));
    // With scale 2, a window at 100,50 of size 400 by 300 gives 200,100 and 800 by 600.
    return Rect{x * s, y * s, width * s, height * s};
}

Status GtkWindowSystem::unminimize(std::string_view label) {
    auto w = get(label);
    if (!w) return fail(w.error());
    gtk_window_deiconify((*w)->window);
    return {};
}

Status GtkWindowSystem::set_resizable(std::string_view label, bool resizable) {
    auto w = get(label);
    if (!w) return fail(w.error());
    gtk_window_set_resizable((*w)->window, resizable);
    return {};
}

Status GtkWindowSystem::set_maximizable(std::string_view label, bool maximizable) {
    auto gdk = native_surface(label);
    if (!gdk) return fail(gdk.error());
    // With GDK_FUNC_ALL the other bits name the functions taken away.
    gdk_window_set_functions(*gdk,
                             maximizable ? GDK_FUNC_ALL : static_cast<GdkWMFunction>(GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE));
    return {};
}

namespace {
// Sends both stored limits in one call, because GTK replaces the whole set of hints each time;
// sending only the changed one would drop the other. The hints mask names the fields that are
// filled in, so the zeros of an unset limit are not read.
void apply_size_hints(NativeWindow& w) {
    GdkGeometry geometry{};
    int hints = 0;
    if (w.min_size) {
        geometry.min_width = static_cast<int>(std::lround(w.min_size->width));
        geometry.min_height = static_cast<int>(std::lround(w.min_size->height));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (w.max_size) {
        geometry.max_width = static_cast<int>(std::lround(w.max_size->width));
        geometry.max_height = static_cast<int>(std::lround(w.max_size->height));
        hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(w.window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}
}  // namespace

Status GtkWindowSystem::set_size_limit(std::string_view label, std::optional<Size> NativeWindow::*limit, Size s) {
    auto w = get(label);
    if (!w) return fail(w.error());
    (**w).*limit = s;
    apply_size_hints(**w);
    return {};
}

Status GtkWindowSystem::set_min_size(std::string_view label, Size s) {
    return set_size_limit(label, &NativeWindow::min_size, s);
}

Status GtkWindowSystem::set_max_size(std::string_view label, Size s) {
    return set_size_limit(label, &NativeWindow::max_size, s);
}

Status GtkWindowSystem::set_always_on_top(std::string_view label, bool on_top) {
    auto w = get(label);
    if (!w) return fail(w.error());
    gtk_window_set_keep_above((*w)->window, on_top);
    return {};
}

// Also leaves the window marked as always on top; set_always_on_top with false takes that back. A
// window without a native surface gets only the mark.
Status GtkWindowSystem::raise(std::string_view label) {
    auto w = get(label);
    if (!w) return fail(w.error());
    gtk_window_set_keep_above((*w)->window, TRUE);
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET((*w)->window))) gdk_window_raise(gdk);
    return {};
}

Status GtkWindowSystem::set_ignore_cursor_events(std::string_view label, bool ignore) {
    auto gdk = native_surface(label);
    if (!gdk) return fail(gdk.error());
    if (ignore) {
        // An empty input region makes pointer events fall through to what lies below, while the
        // window stays visible. GDK keeps its own copy, so the region can be destroyed at once.
        cairo_region_t* empty = cairo_region_create();
        gdk_window_input_shape_combine_region(*gdk, empty, 0, 0);
        cairo_region_destroy(empty);
    } else {
        // A null region removes the shape, so the whole window takes input again.
        gdk_window_input_shape_combine_region(*gdk, nullptr, 0, 0);
    }
    // The lookup cannot fail here, because native_surface has just found the same label.
    m_impl.find(label)->ignore_cursor = ignore;
    return {};
}

// Colours the window behind the page. Channels run from 0 to 255 and are divided down to GTK's
// range of 0 to 1, so 51 becomes 0.2. The alpha check comes first, so a refused colour changes
// nothing.
Status GtkWindowSystem::set_background(std::string_view label, Rgba c) {
    auto w = get(label);
    if (!w) return fail(w.error());
    GtkWidget* widget = GTK_WIDGET((*w)->window);
    if (c.a < 255) {
        // See-through needs the RGBA visual, which only a window created transparent has.
        GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget));
        if (!rgba || gtk_widget_get_visual(widget) != rgba) return fail("window has no alpha channel: {}", label);
    }
    // A translucent window must not have the theme's background painted under it; an opaque one
    // gets normal painting back.
    gtk_widget_set_app_paintable(widget, c.a < 255);
    GdkRGBA colour{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_override_background_color(widget, GTK_STATE_FLAG_NORMAL, &colour);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return {};
}

// The page is drawn over the window's background, so a see-through result needs a translucent
// colour both here and in set_background.
Status GtkWindowSystem::set_page_background(std::string_view label, Rgba c) {
    auto w = get(label);
    if (!w) return fail(w.error());
    GdkRGBA colour{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color((*w)->view, &colour);
    return {};
}

Status GtkWindowSystem::set_shadow(std::string_view label, bool) {
    // X11 draws no shadow for undecorated windows; decorated ones keep the manager's.
    auto w = get(label);
    if (!w) return fail(w.error());
    return {};
}

namespace {
// Converts GDK's logical rectangles to physical pixels with the monitor's own scale: at scale 2 an
// origin of 1920,0 becomes 3840,0. A monitor without a model name is called by its index, such as
// monitor-1.
Monitor describe_monitor(GdkMonitor* m, int index) {
    GdkRectangle g, wa;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &wa);
    double scale = gdk_monitor_get_scale_factor(m);
    const char* model = gdk_monitor_get_model(m);
    Monitor mon;
    mon.name = model ? model : "monitor-" + std::to_string(index);
    mon.scale = scale > 0 ? scale : 1.0;
    mon.bounds = {g.x * mon.scale, g.y * mon.scale, g.width * mon.scale, g.height * mon.scale};
    mon.work_area = {wa.x * mon.scale, wa.y * mon.scale, wa.width * mon.scale, wa.height * mon.scale};
    return mon;
}

// Finds the position of a monitor in GDK's list, which the full-screen call in show needs in place
// of a pointer. A monitor no longer listed gives 0, the first one.
int monitor_index(GdkDisplay* display, GdkMonitor* m) {
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i)
        if (gdk_display_get_monitor(display, i) == m) return i;
    return 0;
}
}  // namespace

std::vector<Monitor> GtkWindowSystem::monitors() const {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) out.push_back(describe_monitor(gdk_display_get_monitor(display, i), i));
    return out;
}

Result<std::optional<Monitor>> GtkWindowSystem::current_monitor(std::string_view label) const {
    auto gdk = native_surface(label);
    if (!gdk) return fail(gdk.error());
    GdkDisplay* display = gdk_display_get_default();
    // Having no display or no matching monitor is an empty success here; an error means the window
    // itself could not be used.
    if (!display) return std::optional<Monitor>();
    GdkMonitor* m = gdk_display_get_monitor_at_window(display, *gdk);
    if (!m) return std::optional<Monitor>();
    return std::optional<Monitor>(describe_monitor(m, monitor_index(display, m)));
}

Result<std::optional<Monitor>> GtkWindowSystem::primary_monitor() const {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail("no display");
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    // A desktop need not name a primary monitor. That is reported as an empty value, and the
    // caller decides on a substitute.
    if (!m) return std::optional<Monitor>();
    return std::optional<Monitor>(describe_monitor(m, monitor_index(display, m)));
}

// GDK reports the pointer in logical pixels, and the result is scaled by the monitor under it:
// 300,200 at scale 2 becomes 600,400. If no monitor is found, the values pass through unscaled.
Result<Point> GtkWindowSystem::cursor_position() const {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail("no display");
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("no pointer device");
    int x = 0, y = 0;
    GdkScreen* screen = nullptr;
    gdk_device_get_position(pointer, &screen, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    double scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1.0;
    return Point{x * scale, y * scale};
}

}  // namespace tovalin::platform
