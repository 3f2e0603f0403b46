#include "pet_runtime/commands.hpp"

#include "app.hpp"
#include "dispatcher.hpp"
#include "pet_menu.hpp"
#include "pet_runtime/clip_listing.hpp"
#include "pet_runtime/hide_seek.hpp"
#include "pet_runtime/pet_window.hpp"
#include "pet_runtime/runtime_config.hpp"
#include "pet_runtime/selection.hpp"
#include "pet_runtime/visibility.hpp"

namespace tovalin {

namespace {

CommandResult reply(const Status& status) {
    if (!status) return command_error(status.error());
    return Json(nullptr);
}

template <class T, class ToJson>
CommandResult reply(Result<T> result, ToJson to_json) {
    if (!result) return command_error(std::move(result).error());
    return to_json(*result);
}

void sync(App& app, std::string_view name, SyncBody body) {
    app.commands().register_sync(name, std::move(body));
}

// Asynchronous commands that touch the pet window do all of it on the main thread, holding no
// lock while they hop, so the guard is never held by a thread waiting for the main thread.
void on_main_task(App& app, std::string_view name, SyncBody body) {
    app.commands().register_task(name, [body = std::move(body)](CommandCall call) -> asio::awaitable<CommandResult> {
        auto result = call.app.run_on_main([&] { return body(call); });
        if (!result) co_return command_error(result.error());
        co_return *result;
    });
}

Json selection_json(const PetSelectionChanged& changed) {
    return pet_selection_changed_json(changed);
}

}  // namespace

void register_pet_runtime_commands(App& app) {
    // Dragging and the stored place.
    sync(app, "begin_pet_drag", [](CommandCall& c) { return reply(begin_pet_drag(c.app, c.window_label)); });
    sync(app, "drag_pet_window", [](CommandCall& c) { return reply(drag_pet_window(c.app, c.window_label)); });
    sync(app, "end_pet_drag", [](CommandCall& c) -> CommandResult {
        if (auto anchor = decode_pet_menu_anchor(c.args.json("anchor")); !anchor)
            return command_error(invalid_args_text("anchor", "end_pet_drag", anchor.error()));
        return reply(end_pet_drag(c.app, c.window_label));
    });
    sync(app, "move_pet_window_origin", [](CommandCall& c) {
        return reply(move_pet_window_origin(c.app, c.window_label, c.args.number("x"), c.args.number("y")));
    });
    sync(app, "save_pet_position", [](CommandCall& c) { return reply(save_pet_position(c.app, c.window_label)); });
    sync(app, "plan_startup_entrance",
         [](CommandCall& c) { return reply(plan_startup_entrance(c.app, c.window_label), entrance_plan_json); });
    on_main_task(app, "reset_pet_position", [](CommandCall& c) {
        return reply(reset_pet_position(c.app, c.window_label, c.args.opt_number("x"), c.args.opt_number("y")));
    });

    // Geometry and pass-through.
    sync(app, "get_mouse_position",
         [](CommandCall& c) { return reply(get_mouse_position(c.app, c.window_label), point_json); });
    on_main_task(app, "get_pet_window_geometry",
                 [](CommandCall& c) { return reply(get_pet_window_geometry(c.app, c.window_label), point_json); });
    on_main_task(app, "set_pet_window_size", [](CommandCall& c) {
        return reply(set_pet_window_size(c.app, c.window_label, c.args.number("width"), c.args.number("height")));
    });
    on_main_task(app, "set_cursor_passthrough", [](CommandCall& c) {
        return reply(set_cursor_passthrough(c.app, c.window_label, c.args.boolean("enabled")));
    });

    // Visibility and reveal.
    sync(app, "get_pet_visible", [](CommandCall& c) -> CommandResult { return Json(pet_visible_wish(c.app)); });
    sync(app, "set_pet_visible",
         [](CommandCall& c) { return reply(store_and_apply_pet_visibility(c.app, c.args.boolean("visible"))); });
    sync(app, "toggle_pet_visible",
         [](CommandCall& c) { return reply(toggle_pet_visible(c.app), [](bool v) { return Json(v); }); });
    sync(app, "reveal_pet_window", [](CommandCall& c) {
        return reply(reveal_pet_window(c.app, c.window_label, c.args.text("petId"), c.args.u64("selectionRevision")),
                     [](bool v) { return Json(v); });
    });
    sync(app, "hide_pet_window", [](CommandCall& c) {
        return reply(
            hide_pet_window(c.app, c.window_label, c.args.opt_text("petId"), c.args.opt_u64("selectionRevision")));
    });

    // Selection.
    sync(app, "runtime_ready", [](CommandCall& c) { return reply(runtime_ready(c.app)); });
    sync(app, "select_pet",
         [](CommandCall& c) { return reply(select_pet(c.app, c.args.text("petId")), selection_json); });
    sync(app, "refresh_current_pet",
         [](CommandCall& c) { return reply(apply_pet_selection_locked(c.app), selection_json); });
    sync(app, "load_default_package",
         [](CommandCall& c) { return reply(load_default_package(c.app), pet_package_json); });

    // Hide-and-seek and playback.
    on_main_task(app, "begin_hide_seek", [](CommandCall& c) { return reply(begin_hide_seek(c.app)); });
    sync(app, "enter_hide_seek", [](CommandCall& c) {
        return reply(enter_hide_seek(c.app, c.window_label, c.args.text("sessionId"), c.args.text("petId"),
                                     c.args.u64("selectionRevision")),
                     hide_seek_viewport_json);
    });
    sync(app, "exit_hide_seek",
         [](CommandCall& c) { return reply(exit_hide_seek(c.app, c.window_label, c.args.text("sessionId"))); });
    on_main_task(app, "play_pet_action", [](CommandCall& c) {
        return reply(
            play_pet_action(c.app, c.args.text("clipKey"), c.args.text("petId"), c.args.u64("selectionRevision")));
    });

    // Pet records.
    sync(app, "read_pet_runtime_config", [](CommandCall& c) {
        return reply(read_pet_runtime_config(c.app, c.args.text("petId")), installed_pet_runtime_json);
    });
    sync(app, "list_installed_pets", [](CommandCall& c) {
        return reply(list_installed_pets(c.app), [](const std::vector<InstalledPetSummary>& pets) {
            Json list = Json::array();
            for (const auto& pet : pets) list.push_back(installed_pet_summary_json(pet));
            return list;
        });
    });
    sync(app, "set_pet_display_name", [](CommandCall& c) {
        return reply(set_pet_display_name(c.app, c.args.text("petId"), c.args.text("name")),
                     installed_pet_summary_json);
    });
    sync(app, "update_pet_profile", [](CommandCall& c) {
        return reply(
            update_pet_profile(c.app, {c.args.text("petId"), c.args.text("name"), c.args.text("species"),
                                       c.args.opt_text("breed"), c.args.opt_text("sex"), c.args.i64("createdAtMs")}));
    });

    // Clip listing.
    sync(app, "list_local_action_clips", [](CommandCall& c) {
        return reply(list_local_action_clips(c.app, c.args.text("petId")), [](const std::vector<LocalActionClip>& l) {
            Json list = Json::array();
            for (const auto& clip : l) list.push_back(local_action_clip_json(clip));
            return list;
        });
    });
    sync(app, "get_local_action_clip", [](CommandCall& c) {
        return reply(get_local_action_clip(c.app, c.args.text("petId"), c.args.text("clipKey")),
                     [](const std::optional<LocalActionClip>& clip) {
                         return clip ? local_action_clip_json(*clip) : Json(nullptr);
                     });
    });
    sync(app, "list_local_action_sources", [](CommandCall& c) {
        return reply(list_local_action_sources(c.app, c.args.text("petId")),
                     [](const std::vector<LocalActionSource>& l) {
                         Json list = Json::array();
                         for (const auto& source : l) list.push_back(local_action_source_json(source));
                         return list;
                     });
    });
}

}  // namespace tovalin
