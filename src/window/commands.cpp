#include "window/commands.hpp"

#include "app/app.hpp"
#include "window/bubble.hpp"
#include "window/control_panel_navigation.hpp"
#include "window/pet_menu.hpp"
#include "window/scale_panel.hpp"

namespace tovalin {

namespace {

CommandResult reply_null(const Status& status) {
    if (!status) return command_error(status.error());
    return Json(nullptr);
}

// A body that only wraps a main-thread operation.
template <class F>
void sync(App& app, std::string_view name, F body) {
    app.commands().register_sync(name, [body](CommandCall& call) -> CommandResult { return body(call); });
}

}  // namespace

CommandResult show_pet_menu_command(CommandCall& call) {
    auto anchor = decode_pet_menu_anchor(call.args.json("anchor"));
    if (!anchor) return command_error(invalid_args_text("anchor", "show_pet_menu", anchor.error()));
    return reply_null(show_pet_menu(call.app, *anchor, call.args.opt_count("actionCount")));
}

CommandResult show_pet_bubble_command(CommandCall& call) {
    auto anchor = decode_pet_menu_anchor(call.args.json("anchor"));
    if (!anchor) return command_error(invalid_args_text("anchor", "show_pet_bubble", anchor.error()));
    auto message = decode_bubble_message(call.args.json("message"));
    if (!message) return command_error(invalid_args_text("message", "show_pet_bubble", message.error()));
    return reply_null(show_pet_bubble(call.app, *anchor, *message));
}

CommandResult get_pet_bubble_message_command(CommandCall& call) {
    auto message = bubble_message(call.app);
    return message ? bubble_message_json(*message) : Json(nullptr);
}

CommandResult get_pending_control_panel_navigation_command(CommandCall& call) {
    auto pending = pending_control_panel_navigation(call.app);
    return pending ? control_panel_navigation_json(*pending) : Json(nullptr);
}

void register_window_commands(App& app) {
    // Asynchronous commands do their window work on the main thread and wait for it there.
    app.commands().register_task("show_pet_menu", [](CommandCall call) -> asio::awaitable<CommandResult> {
        auto result = call.app.run_on_main([&call] { return show_pet_menu_command(call); });
        if (!result) co_return command_error(result.error());
        co_return *result;
    });
    sync(app, "resize_pet_menu", [](CommandCall& c) {
        return reply_null(
            resize_pet_menu(c.app, c.args.count("actionCount"), c.args.opt_boolean("hideSeekVisible").value_or(false)));
    });
    sync(app, "reveal_pet_menu", [](CommandCall& c) { return reply_null(reveal_pet_menu(c.app)); });
    sync(app, "hide_pet_menu", [](CommandCall& c) { return reply_null(hide_pet_menu_window(c.app)); });
    sync(app, "set_pet_menu_cursor_passthrough",
         [](CommandCall& c) { return reply_null(set_pet_menu_cursor_passthrough(c.app, c.args.boolean("enabled"))); });

    sync(app, "show_pet_bubble", show_pet_bubble_command);
    sync(app, "hide_pet_bubble", [](CommandCall& c) { return reply_null(hide_pet_bubble_window(c.app)); });
    sync(app, "fit_pet_bubble", [](CommandCall& c) {
        return reply_null(fit_pet_bubble(c.app, c.args.number("width"), c.args.number("height")));
    });
    sync(app, "get_pet_bubble_message", get_pet_bubble_message_command);
    sync(app, "raise_pet_bubble_if_open", [](CommandCall& c) -> CommandResult {
        raise_pet_bubble_if_open(c.app);
        return Json(nullptr);
    });
    sync(app, "set_pet_bubble_cursor_passthrough", [](CommandCall& c) -> CommandResult {
        set_bubble_cursor_passthrough(c.app, c.args.boolean("enabled"));
        return Json(nullptr);
    });

    sync(app, "show_scale_panel", [](CommandCall& c) { return reply_null(show_scale_panel(c.app)); });
    sync(app, "hide_scale_panel", [](CommandCall& c) { return reply_null(hide_scale_panel_window(c.app)); });

    app.commands().register_task("open_control_panel_window", [](CommandCall call) -> asio::awaitable<CommandResult> {
        co_return reply_null(
            navigate_control_panel(call.app, call.args.opt_text("tab"), call.args.opt_text("clipKey")));
    });
    sync(app, "hide_control_panel_window", [](CommandCall& c) { return reply_null(hide_control_panel_window(c.app)); });
    sync(app, "get_pending_control_panel_navigation", get_pending_control_panel_navigation_command);
    sync(app, "acknowledge_control_panel_navigation", [](CommandCall& c) -> CommandResult {
        acknowledge_control_panel_navigation(c.app, c.args.u64("sequence"));
        return Json(nullptr);
    });
}

}  // namespace tovalin
