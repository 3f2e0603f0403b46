/*
 * Registers the commands a page uses to open links, write trace lines and quit, and carries out
 * the shutdown. Quitting takes two stages: the pet page is asked to finish, and it answers through
 * finish_pet_exit, while a timer ends the application if no answer comes. Both routes, and the
 * case without a pet window, end in exit_app.
 */
#include "lifecycle.hpp"

#include <asio/steady_timer.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app.hpp"
#include "debug_log.hpp"
#include "dispatcher.hpp"
#include "platform/url_opener.hpp"
#include "tray.hpp"

namespace tovalin {

namespace {

// Length in bytes of a Unicode white-space character at the start of `s`, or 0.
std::size_t white_space_at(std::string_view s) {
    if (s.empty()) return 0;
    auto c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    // substr stops at the end of the text, so a sequence cut short compares unequal instead of
    // reading past the end.
    auto starts = [&](std::string_view seq) { return s.substr(0, seq.size()) == seq; };
    if (starts("\xc2\x85") || starts("\xc2\xa0")) return 2;
    if (starts("\xe1\x9a\x80") || starts("\xe2\x80\xa8") || starts("\xe2\x80\xa9") || starts("\xe2\x80\xaf") ||
        starts("\xe2\x81\x9f") || starts("\xe3\x80\x80"))
        return 3;
    if (s.size() >= 3 && starts("\xe2\x80") && static_cast<unsigned char>(s[2]) >= 0x80 &&
        static_cast<unsigned char>(s[2]) <= 0x8a)
        return 3;  // U+2000..U+200A
    return 0;
}

// Tries the last one, two and three bytes, accepting a suffix only if it is exactly one
// white-space character. For a text ending in C2 A0, the single byte A0 does not match but the
// pair does, giving 2.
std::size_t white_space_before(std::string_view s) {
    for (std::size_t len : {1u, 2u, 3u})
        if (s.size() >= len && white_space_at(s.substr(s.size() - len)) == len) return len;
    return 0;
}

std::string_view trim_unicode(std::string_view s) {
    while (auto n = white_space_at(s)) s.remove_prefix(n);
    while (auto n = white_space_before(s)) s.remove_suffix(n);
    return s;
}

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
    auto trimmed = trim_unicode(line);
    append_native_trace(call.app, fmt::format("[trace] {}", trimmed));
    debug_log("", trimmed);
    return Json(nullptr);
}

// Unlike client_trace_log, passes the line on untrimmed.
CommandResult client_pet_trace_log(CommandCall& call) {
    auto line = call.args.text("line");
    append_native_trace(call.app, fmt::format("[web] {}", line));
    debug_log("[tovalin] ", line);
    return Json(nullptr);
}

}  // namespace

// The returned status tells whether the exit request was sent. A failure there does not stop the
// shutdown.
Status request_app_quit(App& app, std::chrono::milliseconds grace) {
    auto emitted = emit_pet_exit_request(app);
    // Quitting must not hang on a page that is missing or does not answer.
    if (!app.windows().exists("pet")) {
        exit_app(app);
        return emitted;
    }
    // The handler holds a share of the timer because destroying it on return would cancel the
    // wait. The application is captured by reference and must outlive that wait.
    auto timer = std::make_shared<asio::steady_timer>(app.runtime().io(), grace);
    timer->async_wait([&app, timer](const std::error_code& ec) {
        // An error code here means the wait was cancelled, not that the grace period ran out.
        if (!ec) exit_app(app);
    });
    return emitted;
}

// Once the loop has ended, the process is ended directly. _Exit runs no destructors or exit
// handlers and need not flush stdio, so the buffers are flushed first.
void exit_app(App& app) {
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
    // Stays registered so that a page calling it gets a clear error.
    commands.register_sync("sentry_send_test_message",
                           [](CommandCall&) { return command_error("unavailable in release builds"); });
    commands.register_sync("request_pet_exit", [](CommandCall& call) { return to_reply(request_app_quit(call.app)); });
    // The call is taken by value so that the coroutine's frame holds its own copy when it runs.
    commands.register_task("finish_pet_exit", [](CommandCall call) -> asio::awaitable<CommandResult> {
        exit_app(call.app);
        co_return Json(nullptr);
    });
}

}  // namespace tovalin
