/*
 * Carries out the pages' preference commands: each one decodes its argument, stores or applies it,
 * and turns a failure into a command error. Stored changes end with a `prefs-updated` event that
 * has a null payload, so pages must read the new values back themselves. Patching does more than
 * store: it also brings the login registration and the screenshot shortcut in line with the saved
 * snapshot.
 */
#include "preferences/commands.hpp"

#include "app/app.hpp"
#include "core/json_read.hpp"
#include "database/database.hpp"
#include "preferences/launch_at_login.hpp"
#include "preferences/preferences.hpp"
#include "preferences/screenshot_shortcut.hpp"

namespace tovalin {

namespace {
void emit_prefs_updated(App& app) {
    app.emit("prefs-updated", Json(nullptr));
}
}  // namespace

CommandResult get_preferences_command(App& app) {
    auto snapshot = load_preferences_snapshot(app);
    if (!snapshot) return command_error(std::move(snapshot).error());
    return preferences_to_json(*snapshot);
}

CommandResult patch_preferences_command(App& app, const Json& patch) {
    if (!patch.is_object())
        return command_error(
            invalid_args_text("patch", "patch_preferences", json_invalid_type(patch, "a map").message));
    bool names_locale = patch.contains("locale");
    bool names_shortcut = patch.contains("screenshotShortcut");
    std::optional<bool> launch_before;
    // The old value has to be read before the patch overwrites it. With false stored, a patch to
    // true that the system refuses finds false != true further down and writes false back. If this
    // read fails, `launch_before` stays empty and nothing is put back.
    if (patch.contains("launchAtLogin"))
        if (auto before = load_preferences_snapshot(app)) launch_before = before->launch_at_login;
    if (auto applied = apply_preferences_patch(app, patch); !applied) return command_error(applied.error());
    auto snapshot = load_preferences_snapshot(app);
    if (!snapshot) return command_error(std::move(snapshot).error());
    // The patch is committed: the running application follows it and the pages hear of it
    // even when the login registration cannot be changed; the reply then carries that failure.
    auto launch = apply_launch_at_login(app, snapshot->launch_at_login);
    // A switch the system refused is not stored as switched: the page reads the old value back.
    if (!launch && launch_before && *launch_before != snapshot->launch_at_login)
        if (apply_preferences_patch(app, Json{{"launchAtLogin", *launch_before}}))
            snapshot->launch_at_login = *launch_before;
    // Comes after the possible write-back, so subscribers that load the preferences see the final
    // login value. The flag tells that the patch named `locale`, not that its value changed.
    app.events().publish(PreferencesChanged{names_locale});
    // Registered on every patch, even one that does not name the shortcut; a failure is reported
    // only to a patch that names it.
    auto shortcut = app.port<ScreenshotShortcut>().register_accelerator(snapshot->screenshot_shortcut);
    emit_prefs_updated(app);
    // When both registrations fail, the login error is the one the page gets.
    if (!launch) return command_error(launch.error());
    // The value stays saved and the earlier shortcut keeps working; the user hears why.
    if (names_shortcut && !shortcut) return command_error(shortcut.error());
    return Json(nullptr);
}

CommandResult replace_tasks_command(App& app, const Json& tasks) {
    auto decoded = decode_tasks(tasks);
    if (!decoded) return command_error(invalid_args_text("tasks", "replace_tasks", decoded.error()));
    // Reached only with a fully decoded list, so a malformed one leaves the stored tasks alone and
    // sends no event.
    if (auto stored = replace_tasks(database_state(app), *decoded); !stored) return command_error(stored.error());
    emit_prefs_updated(app);
    return Json(nullptr);
}

CommandResult replace_reminder_rules_command(App& app, const Json& rules) {
    auto decoded = decode_reminder_rules(rules);
    if (!decoded) return command_error(invalid_args_text("rules", "replace_reminder_rules", decoded.error()));
    if (auto stored = replace_reminder_rules(database_state(app), *decoded); !stored)
        return command_error(stored.error());
    emit_prefs_updated(app);
    return Json(nullptr);
}

// Changes the system registration only: the stored preference stays as it is and no event goes
// out.
CommandResult set_launch_at_login_command(App& app, bool enabled) {
    return to_reply(apply_launch_at_login(app, enabled));
}

// The key read from `call.args` in each lambda must match the argument name declared beside it.
void declare_preferences_commands(CommandSet& set) {
    set.main("get_preferences", {}, [](CommandCall& call) { return get_preferences_command(call.app); });
    set.main("patch_preferences", {{"patch", ArgKind::JsonValue}},
             [](CommandCall& call) { return patch_preferences_command(call.app, call.args.json("patch")); });
    set.main("replace_tasks", {{"tasks", ArgKind::RecordList}},
             [](CommandCall& call) { return replace_tasks_command(call.app, call.args.json("tasks")); });
    set.main("replace_reminder_rules", {{"rules", ArgKind::RecordList}},
             [](CommandCall& call) { return replace_reminder_rules_command(call.app, call.args.json("rules")); });
    set.main("set_launch_at_login", {{"enabled", ArgKind::Bool}},
             [](CommandCall& call) { return set_launch_at_login_command(call.app, call.args.boolean("enabled")); });
}

}  // namespace tovalin
