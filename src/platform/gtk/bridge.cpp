// The command bridge: the script our pages get at document start, their command messages
// (checked, then routed to the application or to the shell's own plug-in commands, answered
// once on the main thread) and events from native code to pages.
#include <cstring>
#include <memory>
#include <string>

#include "core/heap.hpp"
#include "platform/gtk/bridge_script.hpp"
#include "platform/gtk/plugin_commands.hpp"
#include "platform/gtk/shell_impl.hpp"

namespace tovalin::platform {

namespace {

// The value is moved into the reply, not copied: a large reply is held once as a value and once
// as its text, never twice as a value.
std::string reply_text(bool ok, Json&& value) {
    Json reply = Json::object();
    reply["ok"] = ok;
    reply["value"] = std::move(value);
    return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Messages this large leave tens of MiB in the process's heap (glibc's main arena) that WebKit
// frees only seconds after the reply, when it lets the message's script value go; the allocator
// then keeps those pages as free memory. Handing free pages back to the system every few seconds
// over the following half minute brings the resident memory back near its figure before the
// messages (measured by the hostile-page Xvfb test).
constexpr std::size_t kLargeMessageBytes = 1024 * 1024;
constexpr guint kTrimIntervalSeconds = 2;
constexpr int kTrimRounds = 15;

void return_free_memory_after_large_message() {
    static int rounds_left = 0;
    bool running = rounds_left > 0;
    rounds_left = kTrimRounds;
    if (running) return;
    g_timeout_add_seconds(
        kTrimIntervalSeconds,
        +[](gpointer) -> gboolean {
            return_free_heap();
            return --rounds_left > 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        nullptr);
}

}  // namespace

bool GtkShell::Impl::is_local_page(const char* uri) const {
    if (!uri) return false;
    std::string_view u(uri);
    if (u.starts_with("tovalin://localhost/")) return true;
    return options.dev_server && u.starts_with(config.dev_url);
}

WebKitUserContentManager* GtkShell::Impl::create_bridge(const std::string& label, bool native_sprites) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script = kBridgeScript;
    auto at = script.find("__TOVALIN_LABEL__");
    script.replace(at, std::strlen("__TOVALIN_LABEL__"), Json(label).dump());
    at = script.find("__TOVALIN_SPRITES__");
    script.replace(at, std::strlen("__TOVALIN_SPRITES__"), native_sprites ? "true" : "false");
    std::string dev_pattern = config.dev_url + "*";
    const gchar* allow[] = {"tovalin://*/*", options.dev_server ? dev_pattern.c_str() : nullptr, nullptr};
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "tovalin", nullptr);

    struct MessageCtx {
        Impl* impl;
        std::string label;
    };
    g_signal_connect_data(
        content, "script-message-with-reply-received::tovalin",
        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                       gpointer data) -> gboolean {
            auto* c = static_cast<MessageCtx*>(data);
            if (auto* win = c->impl->find(c->label)) c->impl->handle_message(*win, message, reply);
            return TRUE;
        }),
        new MessageCtx{this, label}, +[](gpointer data, GClosure*) { delete static_cast<MessageCtx*>(data); },
        GConnectFlags(0));
    if (native_sprites) {
        webkit_user_content_manager_register_script_message_handler(content, "tovalinSprite");
        g_signal_connect_data(
            content, "script-message-received::tovalinSprite",
            G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                auto* c = static_cast<MessageCtx*>(data);
                JSCValue* message = webkit_javascript_result_get_js_value(result);
                auto* win = c->impl->find(c->label);
                if (!win || !win->sprites || !jsc_value_is_string(message) ||
                    !c->impl->is_local_page(webkit_web_view_get_uri(win->view)))
                    return;
                gtk::GCharPtr text(jsc_value_to_string(message));
                if (text) win->sprites->take(text.get());
            }),
            new MessageCtx{this, label}, +[](gpointer data, GClosure*) { delete static_cast<MessageCtx*>(data); },
            GConnectFlags(0));
    }
    return content;
}

void GtkShell::Impl::handle_message(NativeWindow& win, JSCValue* value, WebKitScriptMessageReply* reply) {
    // The resolver may run on any thread; the reply goes back on the main thread. The reply
    // value is made in the message's own script context, kept alive until then (both
    // references are dropped there, never on a worker thread).
    webkit_script_message_reply_ref(reply);
    JSCContext* js_context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    auto resolve = std::function<void(bool, Json)>([this, reply, js_context](bool ok, Json result) {
        auto text = std::make_shared<std::string>(reply_text(ok, std::move(result)));
        auto deliver_reply = [reply, js_context, text] {
            auto v = gtk::adopt(jsc_value_new_string(js_context, text->c_str()));
            webkit_script_message_reply_return_value(reply, v.get());
            if (text->size() >= kLargeMessageBytes) return_free_memory_after_large_message();
            g_object_unref(js_context);
            webkit_script_message_reply_unref(reply);
        };
        if (std::this_thread::get_id() == main_thread)
            deliver_reply();
        else
            gtk::idle_call(std::move(deliver_reply));
    });

    if (!is_local_page(webkit_web_view_get_uri(win.view))) {
        resolve(false, Json("Command refused: the page is not served by this application"));
        return;
    }

    Json request;
    if (jsc_value_is_string(value)) {
        // The one copy of the text is dropped as soon as it is checked and parsed.
        gtk::GCharPtr text(jsc_value_to_string(value));
        std::string_view view = text ? std::string_view(text.get()) : std::string_view();
        if (view.size() >= kLargeMessageBytes) return_free_memory_after_large_message();
        auto checked = check_command_message(view);
        if (!checked) {
            text.reset();
            resolve(false, Json(checked.error()));
            return;
        }
        request = Json::parse(view, nullptr, false);
    }
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
        resolve(false, Json("malformed command message"));
        return;
    }

    Invocation inv;
    inv.command = request["cmd"].get<std::string>();
    inv.args = request.contains("args") ? request["args"] : Json::object();
    inv.window_label = win.label;
    inv.webview_label = win.label;
    inv.resolver = std::move(resolve);
    route_invocation(
        std::move(inv), handler,
        [&](Invocation& call) { return handle_plugin(win, call.command, call.args, call.resolver); },
        config.plugin_allowed);
}

bool GtkShell::Impl::handle_plugin(NativeWindow& win, const std::string& key, const Json& args,
                                   std::function<void(bool, Json)>& resolve) {
    auto& ws = window_system;
    auto status_reply = [&](const Status& s) {
        if (s)
            resolve(true, nullptr);
        else
            resolve(false, Json(s.error()));
    };
    auto value_reply = [&](const auto& r) {
        if (r)
            resolve(true, *r);
        else
            resolve(false, r.error());
    };
    // Listening is kept by the page; native code delivers every event to its targets.
    if (key == "plugin:event|listen" || key == "plugin:event|unlisten") {
        resolve(true, args.value("handler", Json(nullptr)));
        return true;
    }
    std::string label =
        args.contains("label") && args["label"].is_string() ? args["label"].get<std::string>() : win.label;
    if (key == "plugin:window|set_title") {
        std::string title = args.contains("value") && args["value"].is_string() ? args["value"].get<std::string>() : "";
        status_reply(ws.set_title(label, title));
        return true;
    }
    if (key == "plugin:window|title") {
        value_reply(ws.title(label));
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
        value_reply(ws.is_visible(label));
        return true;
    }
    if (key == "plugin:window|scale_factor") {
        value_reply(ws.scale_factor(label));
        return true;
    }
    if (key == "plugin:window|start_dragging") {
        auto* target = find(label);
        status_reply(target ? start_window_drag(target->window) : fail("window not found: {}", label));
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
    // One function text for every event, the event and its payload as arguments: the page
    // compiles it once rather than a new script per event.
    static constexpr std::string_view kDispatch =
        "window.__TOVALIN_IPC__ && window.__TOVALIN_IPC__.dispatch(event, JSON.parse(payload))";
    std::string name(event);
    std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(text.c_str()));
    webkit_web_view_call_async_javascript_function(win.view, kDispatch.data(), static_cast<gssize>(kDispatch.size()),
                                                   g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
}

void GtkShell::emit(std::string_view event, const Json& payload) {
    auto send = [impl = m_impl.get(), event = std::string(event), payload] {
        for (auto& [label, win] : impl->windows) impl->deliver(win, event, payload);
    };
    if (on_main_thread())
        send();
    else
        post(std::move(send));
}

void GtkShell::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    auto send = [impl = m_impl.get(), label = std::string(label), event = std::string(event), payload] {
        if (auto* win = impl->find(label)) impl->deliver(*win, event, payload);
    };
    if (on_main_thread())
        send();
    else
        post(std::move(send));
}

}  // namespace tovalin::platform
