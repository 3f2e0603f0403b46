/*
 * Carries out quitting and a few small page commands. A quit request goes out to the pages as an
 * event, and the process then ends through exit_app by one of three paths: at once when there is
 * no pet window, on the page's finish_pet_exit, or when the grace timer fires.
 * register_lifecycle_commands puts the handlers in the command table and the URL opener in the
 * application's state, where open_url looks it up on each call.
 */
#include "app/lifecycle.hpp"

#include <asio/steady_timer.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/app.hpp"
#include "app/bridge/dispatcher.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "platform/url_opener.hpp"

namespace tovalin {

namespace {

CommandResult open_url(CommandCall& call) {
    auto url = call.args.text("url");
    if (!url.starts_with("https://") && !url.starts_with("http://"))
        return command_error("only http(s) URLs can be opened");
    auto* opener = call.app.try_state<platform::UrlOpener>();
    if (!opener) return command_error("no URL opener");
    return to_reply(opener->open(url));
}

CommandResult client_trace_log(CommandCall& call) {
    auto line = call.args.text("line");
    auto trimmed = trim_unicode_whitespace(line);
    append_native_trace(fmt::format("[trace] {}", trimmed));
    debug_log("", trimmed);
    return Json(nullptr);
}

CommandResult client_pet_trace_log(CommandCall& call) {
    auto line = call.args.text("line");
    append_native_trace(fmt::format("[web] {}", line));
    debug_log("[tovalin] ", line);
    return Json(nullptr);
}

}  // namespace

Status emit_pet_exit_request(App& app) {
    app.emit("pet-exit-request", Json(nullptr));
    return {};
}

Status request_app_quit(App& app, std::chrono::milliseconds grace) {
    auto emitted = emit_pet_exit_request(app);
    // Quitting must not hang on a page that is missing or does not answer.
    if (!app.windows().exists("pet")) {
        exit_app(app);
        return emitted;
    }
    // The handler holds a share of its own timer; without it the timer would be destroyed, and its
    // wait cancelled, when this function returns.
    auto timer = std::make_shared<asio::steady_timer>(app.runtime().io(), grace);
    timer->async_wait([&app, timer](const std::error_code& ec) {
        if (!ec) exit_app(app);
    });
    return emitted;
}

void exit_app(App& app) {
    // _Exit skips destructors and the flushing of stdio, hence the explicit flush of the open
    // output streams before it.
    if (app.shell().loop_ended()) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    app.shell().exit(0);
}

void register_lifecycle_commands(App& app) {
    // The first registration wins, so a test's opener stays in place.
    app.manage<platform::UrlOpener>(platform::make_xdg_url_opener());

    auto& commands = app.commands();
    commands.register_sync("open_url", open_url);
    commands.register_sync("client_trace_log", client_trace_log);
    commands.register_sync("client_pet_trace_log", client_pet_trace_log);
    commands.register_sync("sentry_send_test_message",
                           [](CommandCall&) { return command_error("unavailable in release builds"); });
    commands.register_sync("request_pet_exit", [](CommandCall& call) { return to_reply(request_app_quit(call.app)); });
    // The call is taken by value because the coroutine's frame must own it across suspensions.
    commands.register_task("finish_pet_exit", [](CommandCall call) -> asio::awaitable<CommandResult> {
        exit_app(call.app);
        co_return Json(nullptr);
    });
}

}  // namespace tovalin
