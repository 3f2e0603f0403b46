#include "app.hpp"
#include "dispatcher.hpp"
#include "platform/clipboard.hpp"
#include "platform/global_shortcut.hpp"
#include "platform/save_dialog.hpp"
#include "platform/screen_capture.hpp"
#include "screenshots/screenshots.hpp"

namespace tovalin {

void ensure_screenshot_facilities(App& app) {
    // The first registration wins, so a test's facilities stay in place.
    app.manage<platform::ScreenCapture>(platform::make_x11_screen_capture());
    app.manage<platform::GlobalShortcuts>(platform::make_x11_global_shortcuts());
    app.manage<platform::Clipboard>(platform::make_gtk_clipboard());
    app.manage<platform::SaveDialog>(platform::make_gtk_save_dialog());
}

void register_screenshot_commands(App& app) {
    ensure_screenshot_facilities(app);

    auto& commands = app.commands();
    commands.register_task("start_screenshot", [](CommandCall call) -> asio::awaitable<CommandResult> {
        co_return to_reply(co_await take_screenshot(call.app));
    });
    commands.register_sync("screenshot_ready",
                           [](CommandCall& call) { return to_reply(screenshot_ready(call.app, call.window_label)); });
    commands.register_sync("get_screenshot_payload", [](CommandCall& call) -> CommandResult {
        return get_screenshot_payload(call.app, call.window_label);
    });
    commands.register_task("finish_screenshot", [](CommandCall call) -> asio::awaitable<CommandResult> {
        auto input = decode_finish_input(call.args.json("input"));
        if (!input) co_return command_error(input.error());
        co_return to_reply(co_await finish_screenshot(call.app, std::move(*input)));
    });
    commands.register_sync("close_pinned_screenshot",
                           [](CommandCall& call) { return to_reply(close_pinned_screenshot(call.app)); });
}

}  // namespace tovalin
