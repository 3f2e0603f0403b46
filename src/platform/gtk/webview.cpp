// The web side of the shell: one web context for every window (its data and cache under the
// application's directories, our schemes, remote automation when asked), one view per window
// related to the first so all pages share one web process, and the calls integration checks
// make into a page.
#include <filesystem>
#include <memory>
#include <string>

#include "core/dirs.hpp"
#include "core/json_read.hpp"
#include "platform/gtk/shell_impl.hpp"

namespace tovalin::platform {

namespace {
constexpr double kMemoryCheckIntervalSeconds = 300;
}  // namespace

void GtkShell::Impl::init_web_context() {
    auto data = app_data_dir().value_or(std::filesystem::temp_directory_path() / kAppIdentifier);
    auto cache = app_cache_dir().value_or(std::filesystem::temp_directory_path() / kAppIdentifier);
    auto webkit_data = (data / "webkit").string();
    auto webkit_cache = (cache / "webkit").string();
    // The compositor rasterises on the CPU, in the painting thread itself: on the software GL
    // stacks most desktops without a GPU driver have, its GPU rasteriser costs the composited
    // windows several times more per frame. Set before the context starts the web process, and
    // only where the user has not chosen otherwise.
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    g_setenv("WEBKIT_SKIA_CPU_PAINTING_THREADS", "0", FALSE);
    // The software GL rasteriser otherwise wakes a thread per core for every composited frame
    // of views a few hundred pixels wide; it draws them as fast in the compositing thread.
    g_setenv("LP_NUM_THREADS", "0", FALSE);
    auto manager = gtk::adopt(webkit_website_data_manager_new("base-data-directory", webkit_data.c_str(),
                                                              "base-cache-directory", webkit_cache.c_str(), nullptr));
    // The web process measures its own memory by reading all of /proc/self/smaps, about 0.1 s of
    // CPU for a process this size; at the engine's default of every 30 s that was most of what
    // the process cost with the pet hidden. Every few minutes still catches a page that grows.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryCheckIntervalSeconds);
    web_context =
        gtk::adopt(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                                                   "memory-pressure-settings", pressure, nullptr)));
    webkit_memory_pressure_settings_free(pressure);
    webkit_web_context_set_cache_model(web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_schemes(web_context.get(), config);

    if (!config.trusted_cert_file.empty() && !config.trusted_cert_host.empty()) {
        gtk::GErrorSlot error;
        GList* certs = g_tls_certificate_list_new_from_file(config.trusted_cert_file.c_str(), error.out());
        for (GList* c = certs; c; c = c->next)
            webkit_web_context_allow_tls_certificate_for_host(web_context.get(), G_TLS_CERTIFICATE(c->data),
                                                              config.trusted_cert_host.c_str());
        g_list_free_full(certs, g_object_unref);
    }

    if (options.automation) {
        webkit_web_context_set_automation_allowed(web_context.get(), TRUE);
        g_signal_connect(web_context.get(), "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                             auto* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, "Tovalin");
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                                  auto* self = static_cast<Impl*>(d);
                                                  return self->automation_view ? self->automation_view
                                                                               : self->first_view;
                                              }),
                                              data);
                         }),
                         this);
    }
}

WebKitWebView* GtkShell::Impl::create_view(const WindowConfig& window) {
    auto content = gtk::adopt(create_bridge(window.label, window.native_sprites));

    auto settings = gtk::adopt(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
    // The reminder chime is Web Audio started by a timer, never by a gesture: it must not be held back.
    webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
    // Pages are drawn by the web engine's own painter, without its compositor, unless the window
    // asks for it (see WindowConfig::composited): the compositor costs several times more per
    // frame on a software GL stack, and all views share one web process, where a view once
    // composited (the control panel, shown at start and then closed) would go on costing CPU
    // while hidden whenever another view draws.
    webkit_settings_set_hardware_acceleration_policy(settings.get(), window.composited
                                                                         ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND
                                                                         : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // Every view after the first is related to it, so all pages share one web process.
    WebKitWebView* view = WEBKIT_WEB_VIEW(
        first_view ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first_view, "user-content-manager",
                                  content.get(), "settings", settings.get(), nullptr)
                   : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(), "user-content-manager",
                                  content.get(), "settings", settings.get(), "is-controlled-by-automation",
                                  options.automation, nullptr));
    if (!first_view) first_view = view;
    if (window.automation_target) automation_view = view;

    if (window.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }

    if (!window.hover_moves) {
        // Run before the view's own handlers: with no button held, a move, or the pointer entering
        // or leaving the window (or the part of it that takes the pointer), stops here.
        constexpr guint kButtons =
            GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;
        auto drop_hover = +[](GtkWidget*, GdkEvent* event, gpointer) -> gboolean {
            GdkModifierType state{};
            return gdk_event_get_state(event, &state) && (state & kButtons) ? FALSE : TRUE;
        };
        g_signal_connect(view, "motion-notify-event", G_CALLBACK(drop_hover), nullptr);
        g_signal_connect(view, "enter-notify-event", G_CALLBACK(drop_hover), nullptr);
        g_signal_connect(view, "leave-notify-event", G_CALLBACK(drop_hover), nullptr);
    }

    // Navigation stays on our own pages; other origins and new windows are refused.
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) -> gboolean {
                         auto* impl = static_cast<Impl*>(data);
                         if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                         auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                         WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
                         WebKitURIRequest* request = webkit_navigation_action_get_request(action);
                         const char* uri = webkit_uri_request_get_uri(request);
                         if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !impl->is_local_page(uri)) {
                             if (!(uri && std::string_view(uri) == "about:blank")) {
                                 webkit_policy_decision_ignore(decision);
                                 return TRUE;
                             }
                         }
                         return FALSE;
                     }),
                     this);
    return view;
}

void GtkShell::call_page_function(std::string_view label, std::string_view body,
                                  std::function<void(Result<Json>)> done) {
    auto* win = m_impl->find(label);
    if (!win) {
        done(fail("window not found: {}", label));
        return;
    }
    using Done = std::function<void(Result<Json>)>;
    auto* boxed = new Done(std::move(done));
    std::string code(body);
    webkit_web_view_call_async_javascript_function(
        win->view, code.c_str(), static_cast<gssize>(code.size()), nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> cb(static_cast<Done*>(data));
            gtk::GErrorSlot error;
            auto value = gtk::adopt(
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
            if (!value) {
                (*cb)(fail(error.message("script failed")));
                return;
            }
            Json out = nullptr;
            if (!jsc_value_is_undefined(value.get())) {
                gtk::GCharPtr json(jsc_value_to_json(value.get(), 0));
                if (json && check_json_depth(json.get())) out = Json::parse(json.get(), nullptr, false);
            }
            (*cb)(std::move(out));
        },
        boxed);
}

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
            gtk::GErrorSlot error;
            cairo_surface_t* surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error.out());
            if (!surface) {
                job->done(fail(error.message("snapshot failed")));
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

}  // namespace tovalin::platform
