/*
 * Declares the commands through which pages drive the pet window, hide-and-seek, visibility,
 * selection, exports and clip listings. Each declaration ties a command name and its argument
 * kinds to a short handler that reads the arguments, calls the function doing the work, and turns
 * its result into a reply with to_reply, often with a JSON converter. Handlers are registered with
 * set.main, or with set.task as coroutines; on_main wraps a plain handler so that a task runs it
 * on the main thread.
 */
#include "pet_runtime/commands.hpp"

#include "app/app.hpp"
#include "local_clips/export.hpp"
#include "pet_library/runtime_config.hpp"
#include "pet_runtime/clip_export.hpp"
#include "pet_runtime/clip_listing.hpp"
#include "pet_runtime/hide_seek.hpp"
#include "pet_runtime/pet_window.hpp"
#include "pet_runtime/selection.hpp"
#include "pet_runtime/visibility.hpp"
#include "pet_runtime/web_search.hpp"
#include "window/pet_menu.hpp"

namespace tovalin {

namespace {

// Asynchronous commands that touch the pet window do all of it on the main thread, holding no
// lock while they hop, so the guard is never held by a thread waiting for the main thread.
TaskBody on_main(SyncBody body) {
    // The handler is moved into the returned closure, and a running coroutine reads it from there,
    // so the closure must outlive the calls it has started.
    return [body = std::move(body)](CommandCall call) -> asio::awaitable<CommandResult> {
        // The inner lambda borrows `body` and `call` by reference. That works because run_on_main
        // hands back the finished result before this coroutine goes on.
        auto result = call.app.run_on_main([&] { return body(call); });
        // There are two layers of failure: this one means the hop to the main thread failed, while
        // an error from the command itself lies inside *result and is passed on as it is.
        if (!result) co_return command_error(result.error());
        co_return *result;
    };
}

// A named function, so that it can be handed to to_reply as the converter for commands that answer
// with a boolean.
Json bool_json(bool v) {
    return Json(v);
}

// The written path, or null after a cancel.
Json exported_path_json(const std::optional<std::string>& path) {
    return path ? Json(*path) : Json(nullptr);
}

template <class T, class F>
Json list_json(const std::vector<T>& items, F item_json) {
    // Created as an array from the start, so an empty vector gives [] and not null.
    Json list = Json::array();
    for (const auto& item : items) list.push_back(item_json(item));
    return list;
}

}  // namespace

// An argument name stands in the argument table and again where the handler reads it, so the two
// must be changed together, and the accessor must suit the declared kind. Handlers that use
// window_label are declared with kCallingWindow; keep that pairing when adding one.
void declare_pet_runtime_commands(CommandSet& set) {
    // Dragging and the stored place.
    set.main("begin_pet_drag", {{"screenX", ArgKind::Number}, {"screenY", ArgKind::Number}}, kCallingWindow,
             [](CommandCall& c) { return to_reply(begin_pet_drag(c.app, c.window_label)); });
    set.main("drag_pet_window", {{"screenX", ArgKind::Number}, {"screenY", ArgKind::Number}}, kCallingWindow,
             [](CommandCall& c) { return to_reply(drag_pet_window(c.app, c.window_label)); });
    set.main("end_pet_drag", {{"anchor", ArgKind::Record}}, kCallingWindow, [](CommandCall& c) -> CommandResult {
        // The anchor is decoded only to check its shape. A malformed one is refused with an error
        // naming the argument and the command, before end_pet_drag is called.
        if (auto anchor = decode_pet_menu_anchor(c.args.json("anchor")); !anchor)
            return command_error(invalid_args_text("anchor", "end_pet_drag", anchor.error()));
        return to_reply(end_pet_drag(c.app, c.window_label));
    });
    set.main("move_pet_window_origin", {{"x", ArgKind::Number}, {"y", ArgKind::Number}}, kCallingWindow,
             [](CommandCall& c) {
                 return to_reply(move_pet_window_origin(c.app, c.window_label, c.args.number("x"), c.args.number("y")));
             });
    set.main("save_pet_position", {}, kCallingWindow,
             [](CommandCall& c) { return to_reply(save_pet_position(c.app, c.window_label)); });
    // Both coordinates may be left out. They are passed on as optionals, so reset_pet_position
    // decides what a missing one means.
    set.task(
        "reset_pet_position", {{"x", ArgKind::OptNumber}, {"y", ArgKind::OptNumber}}, kCallingWindow,
        on_main([](CommandCall& c) {
            return to_reply(reset_pet_position(c.app, c.window_label, c.args.opt_number("x"), c.args.opt_number("y")));
        }));

    // Geometry and pass-through.
    set.main("get_mouse_position", {}, kCallingWindow,
             [](CommandCall& c) { return to_reply(get_mouse_position(c.app, c.window_label), point_json); });
    set.task("get_pet_window_geometry", {}, kCallingWindow, on_main([](CommandCall& c) {
                 return to_reply(get_pet_window_geometry(c.app, c.window_label), point_json);
             }));
    set.task("set_pet_window_size", {{"width", ArgKind::Number}, {"height", ArgKind::Number}}, kCallingWindow,
             on_main([](CommandCall& c) {
                 return to_reply(
                     set_pet_window_size(c.app, c.window_label, c.args.number("width"), c.args.number("height")));
             }));
    set.task("set_cursor_passthrough", {{"enabled", ArgKind::Bool}}, kCallingWindow, on_main([](CommandCall& c) {
                 return to_reply(set_cursor_passthrough(c.app, c.window_label, c.args.boolean("enabled")));
             }));
    set.task("set_cursor_hit_region", {{"rects", ArgKind::JsonValue}}, kCallingWindow, on_main([](CommandCall& c) {
                 // The region arrives as free JSON, so its shape is checked here and not by the
                 // argument table. A bad value returns an error before set_cursor_hit_region is
                 // called, so this call changes nothing.
                 auto rects = parse_cursor_region(c.args.json("rects"));
                 if (!rects) return command_error(invalid_args_text("rects", "set_cursor_hit_region", rects.error()));
                 return to_reply(set_cursor_hit_region(c.app, c.window_label, *rects));
             }));

    // Hide-and-seek.
    set.main("enter_hide_seek",
             {{"sessionId", ArgKind::Text}, {"petId", ArgKind::Text}, {"selectionRevision", ArgKind::U64}},
             kCallingWindow, [](CommandCall& c) {
                 // sessionId and petId are read as the same type, so swapping them would still
                 // compile; keep the order that enter_hide_seek expects.
                 return to_reply(enter_hide_seek(c.app, c.window_label, c.args.text("sessionId"), c.args.text("petId"),
                                                 c.args.u64("selectionRevision")),
                                 hide_seek_viewport_json);
             });
    set.main("exit_hide_seek", {{"sessionId", ArgKind::Text}}, kCallingWindow,
             [](CommandCall& c) { return to_reply(exit_hide_seek(c.app, c.window_label, c.args.text("sessionId"))); });
    // Declared without the calling window: begin_hide_seek gets only the app, unlike the enter and
    // exit commands, which act for the window that called.
    set.task("begin_hide_seek", {}, on_main([](CommandCall& c) { return to_reply(begin_hide_seek(c.app)); }));

    // Visibility, reveal, selection and playback.
    set.main("plan_startup_entrance", {}, kCallingWindow,
             [](CommandCall& c) { return to_reply(plan_startup_entrance(c.app, c.window_label), entrance_plan_json); });
    // The explicit return type is needed to turn the bare Json value into a CommandResult, as
    // there is no to_reply here to do it. This command has no failure path of its own.
    set.main("get_pet_visible", {}, [](CommandCall& c) -> CommandResult { return Json(pet_visible_wish(c.app)); });
    set.main("set_pet_visible", {{"visible", ArgKind::Bool}},
             [](CommandCall& c) { return to_reply(store_and_apply_pet_visibility(c.app, c.args.boolean("visible"))); });
    // The reply carries the boolean that toggle_pet_visible returns, so the page need not ask for
    // the state again; set_pet_visible passes no converter, as the page already knows the value it
    // sent.
    set.main("toggle_pet_visible", {}, [](CommandCall& c) { return to_reply(toggle_pet_visible(c.app), bool_json); });
    // The pet and the selection revision are optional here but required for reveal_pet_window
    // below: a page may ask to hide without naming a selection, but not to reveal.
    set.main("hide_pet_window", {{"petId", ArgKind::OptText}, {"selectionRevision", ArgKind::OptU64}}, kCallingWindow,
             [](CommandCall& c) {
                 return to_reply(hide_pet_window(c.app, c.window_label, c.args.opt_text("petId"),
                                                 c.args.opt_u64("selectionRevision")));
             });
    set.main("reveal_pet_window", {{"petId", ArgKind::Text}, {"selectionRevision", ArgKind::U64}}, kCallingWindow,
             [](CommandCall& c) {
                 return to_reply(
                     reveal_pet_window(c.app, c.window_label, c.args.text("petId"), c.args.u64("selectionRevision")),
                     bool_json);
             });
    set.main("runtime_ready", {}, [](CommandCall& c) { return to_reply(runtime_ready(c.app)); });
    // The clip key is decoded first.
    set.task("play_pet_action",
             {{"clipKey", ArgKind::Text}, {"petId", ArgKind::Text}, {"selectionRevision", ArgKind::U64}},
             on_main([](CommandCall& c) {
                 // The clip key and the pet id are both text, so their order in this call is not
                 // guarded by the compiler.
                 return to_reply(play_pet_action(c.app, c.args.text("clipKey"), c.args.text("petId"),
                                                 c.args.u64("selectionRevision")));
             }));
    set.main("read_pet_runtime_config", {{"petId", ArgKind::Text}}, [](CommandCall& c) {
        return to_reply(read_pet_runtime_config(c.app, c.args.text("petId")), installed_pet_runtime_json);
    });
    set.main("search_web", {{"query", ArgKind::Text}, {"engine", ArgKind::Text}},
             [](CommandCall& c) { return to_reply(search_web(c.app, c.args.text("query"), c.args.text("engine"))); });

    // Copies kept outside the application, each to a place the user picks.
    set.task("download_pet_action_video", {{"url", ArgKind::Text}, {"fileName", ArgKind::Text}},
             [](CommandCall c) -> asio::awaitable<CommandResult> {
                 // The exporting handlers take the CommandCall by value, unlike the reference used
                 // by the set.main handlers. The coroutine frame then owns the call, and it stays
                 // valid while the coroutine is suspended at co_await.
                 auto reply = co_await download_action_video(c.app, c.args.text("url"), c.args.text("fileName"));
                 co_return to_reply(std::move(reply), exported_path_json);
             });
    set.task("export_local_action_zip", {{"petId", ArgKind::Text}, {"clipKey", ArgKind::Text}},
             [](CommandCall c) -> asio::awaitable<CommandResult> {
                 // Not wrapped in on_main, since a plain handler cannot suspend. The key and the
                 // pet id are checked inside the export function, and a refusal comes back through
                 // the same reply.
                 auto reply = co_await export_local_action_zip(c.app, c.args.text("petId"), c.args.text("clipKey"));
                 co_return to_reply(std::move(reply), exported_path_json);
             });
    set.task("export_local_action_raw", {{"petId", ArgKind::Text}, {"clipKey", ArgKind::Text}},
             [](CommandCall c) -> asio::awaitable<CommandResult> {
                 auto reply = co_await export_local_action_raw(c.app, c.args.text("petId"), c.args.text("clipKey"));
                 co_return to_reply(std::move(reply), exported_path_json);
             });
    set.main("list_installed_pets", {}, [](CommandCall& c) {
        // to_reply gets the whole vector, so this lambda passes it to list_json, which converts it
        // pet by pet.
        return to_reply(list_installed_pets(c.app), [](const std::vector<InstalledPetSummary>& pets) {
            return list_json(pets, installed_pet_summary_json);
        });
    });
    set.main("select_pet", {{"petId", ArgKind::Text}}, [](CommandCall& c) {
        return to_reply(select_pet(c.app, c.args.text("petId")), pet_selection_changed_json);
    });
    // Takes no pet id and answers in the same JSON form as select_pet, so a page can treat both
    // replies alike.
    set.main("refresh_current_pet", {},
             [](CommandCall& c) { return to_reply(apply_pet_selection_locked(c.app), pet_selection_changed_json); });
    set.main("load_default_package", {},
             [](CommandCall& c) { return to_reply(load_default_package(c.app), pet_package_json); });
    set.main("set_pet_display_name", {{"petId", ArgKind::Text}, {"name", ArgKind::Text}}, [](CommandCall& c) {
        // Replies with the pet's full summary, so a page can redraw it without another request;
        // update_pet_profile below returns a status only.
        return to_reply(set_pet_display_name(c.app, c.args.text("petId"), c.args.text("name")),
                        installed_pet_summary_json);
    });
    set.main("update_pet_profile",
             {{"petId", ArgKind::Text},
              {"name", ArgKind::Text},
              {"species", ArgKind::Text},
              {"breed", ArgKind::OptText},
              {"sex", ArgKind::OptText},
              {"createdAtMs", ArgKind::I64}},
             [](CommandCall& c) {
                 // The braces fill PetProfileUpdate by position: pet id, name, species, breed,
                 // sex, creation time. Several neighbours share a type, so reordering the struct's
                 // fields would put values in the wrong place without a compile error. A braced
                 // list is also evaluated from left to right, so the pet id is read first.
                 return to_reply(update_pet_profile(
                     c.app, {c.args.text("petId"), c.args.text("name"), c.args.text("species"),
                             c.args.opt_text("breed"), c.args.opt_text("sex"), c.args.i64("createdAtMs")}));
             });

    // The clip listing.
    set.main("list_local_action_clips", {{"petId", ArgKind::Text}}, [](CommandCall& c) {
        // This read can also write: list_local_action_clips records valid clips that the table
        // lacks. The reply holds only those that are recorded by the end, sorted by key.
        return to_reply(
            list_local_action_clips(c.app, c.args.text("petId")),
            [](const std::vector<LocalActionClip>& clips) { return list_json(clips, local_action_clip_json); });
    });
    set.main("list_local_action_sources", {{"petId", ArgKind::Text}}, [](CommandCall& c) {
        // These are the raw .mp4 files, which may exist for keys that have no playable clip, so
        // this list and the one above can differ.
        return to_reply(
            list_local_action_sources(c.app, c.args.text("petId")),
            [](const std::vector<LocalActionSource>& sources) { return list_json(sources, local_action_source_json); });
    });
    set.main("get_local_action_clip", {{"petId", ArgKind::Text}, {"clipKey", ArgKind::Text}}, [](CommandCall& c) {
        return to_reply(get_local_action_clip(c.app, c.args.text("petId"), c.args.text("clipKey")),
                        [](const std::optional<LocalActionClip>& clip) {
                            // Null means that no playable clip is recorded or its manifest cannot
                            // be read. An invalid key or a database failure is an error reply
                            // instead, so a page can tell the two apart.
                            return clip ? local_action_clip_json(*clip) : Json(nullptr);
                        });
    });
}

}  // namespace tovalin
