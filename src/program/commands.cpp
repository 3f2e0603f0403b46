/*
 * Declares the commands that belong to the application itself and holds their bodies. A body takes
 * its input from the call, hands the work to a service such as the URL opener, the debug logs or
 * the quit sequence, and returns a JSON value or an error for the dispatcher to send back. Bodies
 * declared with set.main run directly inside the dispatch, so they should stay short.
 */
#include "program/commands.hpp"

#include "app/app.hpp"
#include "app/quit.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "platform/url_opener.hpp"
#include "program/startup_snapshot.hpp"

namespace tovalin {

namespace {

CommandResult open_url(CommandCall& call) {
    auto url = call.args.text("url");
    // The scheme is tested before the opener is looked up, so a file: URL is refused whether or
    // not an opener exists.
    if (!url.starts_with("https://") && !url.starts_with("http://"))
        return command_error("only http(s) URLs can be opened");
    auto* opener = call.app.try_state<platform::UrlOpener>();
    if (!opener) return command_error("no URL opener");
    return to_reply(opener->open(url));
}

CommandResult client_trace_log(CommandCall& call) {
    auto line = call.args.text("line");
    // Trimming comes before escaping, because a trailing newline that is already escaped would no
    // longer count as whitespace.
    auto trimmed = trim_unicode_whitespace(line);
    DebugLog::trace.write(fmt::format("[trace] {}", escape_control_chars(trimmed)));
    DebugLog::page.write(escape_control_chars(trimmed));
    return Json(nullptr);
}

CommandResult client_pet_trace_log(CommandCall& call) {
    auto line = call.args.text("line");
    // Unlike client_trace_log, this keeps the whitespace around the text.
    DebugLog::trace.write(fmt::format("[web] {}", escape_control_chars(line)));
    DebugLog::app.write(escape_control_chars(line));
    return Json(nullptr);
}

}  // namespace

void declare_app_commands(CommandSet& set) {
    set.main("open_url", {{"url", ArgKind::Text}}, open_url);
    set.main("client_trace_log", {{"line", ArgKind::Text}}, client_trace_log);
    set.main("client_pet_trace_log", {{"line", ArgKind::Text}}, client_pet_trace_log);
    set.main("sentry_send_test_message", {},
             [](CommandCall&) { return command_error("unavailable in release builds"); });
    set.main("request_pet_exit", {}, [](CommandCall& call) { return to_reply(request_app_quit(call.app)); });
    // The body of the start-up snapshot the pages also read at start.
    set.main("get_pet_library_snapshot", {}, [](CommandCall& call) -> CommandResult {
        return write_startup_snapshot_json(get_pet_library_snapshot(call.app));
    });
    set.task("finish_pet_exit", {}, [](CommandCall call) -> asio::awaitable<CommandResult> {
        exit_app(call.app);
        co_return Json(nullptr);
    });
}

}  // namespace tovalin
