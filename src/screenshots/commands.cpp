/*
 * Binds the page's screenshot commands to the operations that carry them out, and supplies the
 * desktop facilities those operations use. Taking and finishing a screenshot have to wait, so they
 * are coroutines that hold their call by value; the other commands answer directly from a
 * reference. Two of those pass on the calling window's label, which decides whether the caller is
 * accepted or which picture it gets.
 */
#include "screenshots/commands.hpp"

#include "app/app.hpp"
#include "platform/clipboard.hpp"
#include "platform/global_shortcut.hpp"
#include "platform/screen_capture.hpp"
#include "screenshots/screenshots.hpp"

namespace tovalin {

namespace {

// The desktop's facility, made on first use unless a test put its own in place before.
template <class F, class Make>
F& facility(App& app, Make make) {
    // The lookup goes by interface type, so an instance managed earlier under the same type wins
    // and `make` is not run.
    if (F* existing = app.try_state<F>()) return *existing;
    return app.manage<F>(make());
}

}  // namespace

platform::ScreenCapture& screen_capture(App& app) {
    return facility<platform::ScreenCapture>(app, [] { return platform::make_x11_screen_capture(); });
}
platform::GlobalShortcuts& global_shortcuts(App& app) {
    return facility<platform::GlobalShortcuts>(app, platform::make_x11_global_shortcuts);
}
platform::Clipboard& clipboard(App& app) {
    return facility<platform::Clipboard>(app, platform::make_gtk_clipboard);
}

void declare_screenshots_commands(CommandSet& set) {
    set.task("start_screenshot", {}, [](CommandCall call) -> asio::awaitable<CommandResult> {
        co_return to_reply(co_await take_screenshot(call.app));
    });
    set.main("screenshot_ready", {}, kCallingWindow,
             [](CommandCall& call) { return to_reply(screenshot_ready(call.app, call.window_label)); });
    set.main("get_screenshot_payload", {}, kCallingWindow,
             [](CommandCall& call) -> CommandResult { return get_screenshot_payload(call.app, call.window_label); });
    set.task("finish_screenshot", {{"input", ArgKind::Record}}, [](CommandCall call) -> asio::awaitable<CommandResult> {
        // A record that does not decode is answered here, before finish_screenshot hides the
        // overlay or clears the in-progress flag, so the page can still send another.
        auto input = decode_finish_input(call.args.json("input"));
        if (!input) co_return command_error(input.error());
        co_return to_reply(co_await finish_screenshot(call.app, std::move(*input)));
    });
    set.main("close_pinned_screenshot", {},
             [](CommandCall& call) { return to_reply(close_pinned_screenshot(call.app)); });
}

}  // namespace tovalin
