/*
 * Connects the command names a page can call to the functions that work on the windows.
 * declare_window_commands registers each name with its argument kinds and a handler, which reads
 * the typed arguments from the call, runs one window function and turns its outcome into a reply.
 * Handlers that decode nested records or build a JSON value are separate functions. Those
 * registered with main call straight into window code, while the task ones are coroutines that
 * have to reach the main thread themselves or through the function they call.
 */
#include "window/commands.hpp"

#include "app/app.hpp"
#include "window/bubble.hpp"
#include "window/control_panel_navigation.hpp"
#include "window/pet_menu.hpp"
#include "window/scale_panel.hpp"

namespace tovalin {

// The members of the anchor are decoded here, so a malformed one is answered with an error before
// the menu is touched. A missing actionCount stays empty and show_pet_menu picks the default.
CommandResult show_pet_menu_command(CommandCall& call) {
    auto anchor = decode_pet_menu_anchor(call.args.json("anchor"));
    if (!anchor) return command_error(invalid_args_text("anchor", "show_pet_menu", anchor.error()));
    return to_reply(show_pet_menu(call.app, *anchor, call.args.opt_count("actionCount")));
}

// Both records are decoded before the bubble is shown. The anchor goes first, so when both are
// malformed the reply names the anchor.
CommandResult show_pet_bubble_command(CommandCall& call) {
    auto anchor = decode_pet_menu_anchor(call.args.json("anchor"));
    if (!anchor) return command_error(invalid_args_text("anchor", "show_pet_bubble", anchor.error()));
    auto message = decode_bubble_message(call.args.json("message"));
    if (!message) return command_error(invalid_args_text("message", "show_pet_bubble", message.error()));
    return to_reply(show_pet_bubble(call.app, *anchor, *message));
}

// Having no message is an ordinary answer, sent as null rather than as an error.
CommandResult get_pet_bubble_message_command(CommandCall& call) {
    auto message = bubble_message(call.app);
    return message ? bubble_message_json(*message) : Json(nullptr);
}

CommandResult get_pending_control_panel_navigation_command(CommandCall& call) {
    auto pending = pending_control_panel_navigation(call.app);
    return pending ? control_panel_navigation_json(*pending) : Json(nullptr);
}

void declare_window_commands(CommandSet& set) {
    set.main("set_pet_menu_cursor_passthrough", {{"enabled", ArgKind::Bool}}, [](CommandCall& c) {
        return to_reply(set_pet_menu_cursor_passthrough(c.app, c.args.boolean("enabled")));
    });
    set.main("set_pet_bubble_cursor_passthrough", {{"enabled", ArgKind::Bool}}, [](CommandCall& c) -> CommandResult {
        set_bubble_cursor_passthrough(c.app, c.args.boolean("enabled"));
        return Json(nullptr);
    });

    // Asynchronous commands do their window work on the main thread and wait for it there.
    set.task("show_pet_menu", {{"anchor", ArgKind::Record}, {"actionCount", ArgKind::OptCount}},
             [](CommandCall call) -> asio::awaitable<CommandResult> {
                 // Two results are nested here: the outer one tells whether the hop to the main
                 // thread worked, the inner one is the command's own reply. Capturing the call by
                 // reference relies on the wait, since the call lives in this coroutine's frame.
                 auto result = call.app.run_on_main([&call] { return show_pet_menu_command(call); });
                 if (!result) co_return command_error(result.error());
                 co_return *result;
             });
    set.main("hide_pet_menu", {}, [](CommandCall& c) { return to_reply(hide_pet_menu_window(c.app)); });
    set.main("reveal_pet_menu", {}, [](CommandCall& c) { return to_reply(reveal_pet_menu(c.app)); });
    set.main("resize_pet_menu", {{"actionCount", ArgKind::Count}, {"hideSeekVisible", ArgKind::OptBool}},
             [](CommandCall& c) {
                 // An absent hideSeekVisible counts as false, which gives the base height of 261
                 // instead of 291.
                 return to_reply(resize_pet_menu(c.app, c.args.count("actionCount"),
                                                 c.args.opt_boolean("hideSeekVisible").value_or(false)));
             });

    set.main("show_pet_bubble", {{"anchor", ArgKind::Record}, {"message", ArgKind::Record}}, show_pet_bubble_command);
    set.main("hide_pet_bubble", {}, [](CommandCall& c) { return to_reply(hide_pet_bubble_window(c.app)); });
    set.main("fit_pet_bubble", {{"width", ArgKind::Number}, {"height", ArgKind::Number}}, [](CommandCall& c) {
        return to_reply(fit_pet_bubble(c.app, c.args.number("width"), c.args.number("height")));
    });
    set.main("get_pet_bubble_message", {}, get_pet_bubble_message_command);
    set.main("raise_pet_bubble_if_open", {}, [](CommandCall& c) -> CommandResult {
        raise_pet_bubble_if_open(c.app);
        return Json(nullptr);
    });

    set.main("show_scale_panel", {}, [](CommandCall& c) { return to_reply(show_scale_panel(c.app)); });
    set.main("hide_scale_panel", {}, [](CommandCall& c) { return to_reply(hide_scale_panel_window(c.app)); });

    set.task("open_control_panel_window", {{"tab", ArgKind::OptText}, {"clipKey", ArgKind::OptText}},
             [](CommandCall call) -> asio::awaitable<CommandResult> {
                 // No hop is needed around this call, because navigate_control_panel sends its own
                 // window work to the main thread.
                 co_return to_reply(
                     navigate_control_panel(call.app, call.args.opt_text("tab"), call.args.opt_text("clipKey")));
             });
    set.main("hide_control_panel_window", {},
             [](CommandCall& c) { return to_reply(hide_control_panel_window(c.app)); });
    set.main("get_pending_control_panel_navigation", {}, get_pending_control_panel_navigation_command);
    set.main("acknowledge_control_panel_navigation", {{"sequence", ArgKind::U64}}, [](CommandCall& c) -> CommandResult {
        // The page passes back the sequence it handled; a navigation stored since then has another
        // number and stays pending.
        acknowledge_control_panel_navigation(c.app, c.args.u64("sequence"));
        return Json(nullptr);
    });
}

}  // namespace tovalin
