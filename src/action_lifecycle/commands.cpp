/*
 * Connects the page's action commands to the lifecycle: it checks and trims arguments, calls the
 * runtime or the board, and turns results into JSON replies. Teaching an action takes the longest
 * path, from checks through an existing clip or a resolved source to a queued job and a dispatch
 * kick. The declarations at the end bind each command name to its arguments and handler.
 */
#include "action_lifecycle/commands.hpp"

#include "action_lifecycle/board.hpp"
#include "action_lifecycle/dispatch.hpp"
#include "action_lifecycle/resolution.hpp"
#include "action_lifecycle/runtime.hpp"
#include "action_lifecycle/transition.hpp"
#include "app/app.hpp"
#include "app/update_gate.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "media/clip_keys.hpp"
#include "web_api/api_error.hpp"

namespace tovalin {

// Has to run before any command is handled, because the handlers reach the account and the adopted
// pet through the ports stored here.
void setup_action_runtime(App& app, ActionLifecyclePorts ports) {
    app.manage(std::make_unique<RuntimeStates>());
    provide_action_lifecycle_ports(app, std::move(ports));
}

CommandResult list_action_states_command(App& app, std::string_view pet_id) {
    return to_reply(list_action_states(app, pet_id));
}

CommandResult get_teach_queue_snapshot_command(App& app) {
    return to_reply(teach_queue_snapshot(app));
}

namespace {
CommandResult reject(const ActionApiError& error) {
    return std::unexpected(pet_action_api_error_json(error));
}
CommandResult invalid_response() {
    return reject(ActionApiError::invalid_response());
}
}  // namespace

// Ends in one of three ways: the action's present state if it is already working, a playable clip
// taken into use, or a newly queued job. Apart from a required update, each refusal reaches the
// page as the same invalid response.
CommandResult teach_action_command(App& app, std::string_view pet_id_arg, std::string_view action_key_arg,
                                   const std::optional<std::string>& mode_arg, std::optional<bool> force_new_arg) {
    const std::string pet_id(trim_unicode_whitespace(pet_id_arg));
    const std::string action_key(trim_unicode_whitespace(action_key_arg));
    // Only the exact text "mock" selects Mock; a missing mode or any other text means Real.
    const GenerationMode mode = mode_arg == "mock" ? GenerationMode::Mock : GenerationMode::Real;
    const bool force_new = force_new_arg.value_or(false);

    if (update_required(app)) return reject(ActionApiError::update_required());
    // A key that is neither basic nor catalog could reach the service, whose task the row could
    // then not keep: refused before anything else, force new or not.
    if (!is_valid_clip_key(action_key)) return invalid_response();
    if (!action_lifecycle_ports(app).adopted_pet->require_adopted_pet(pet_id)) return invalid_response();
    if (!ensure_catalog_action_known(app, pet_id, action_key)) return invalid_response();
    auto record = get_action_runtime(app, pet_id, action_key);
    if (!record) return invalid_response();
    // Comes before force_new is looked at, so a repeated request, forced or not, returns the
    // running attempt and does not start a second one.
    if (is_working_phase(record->phase)) return action_state_json(*record);

    if (!force_new) {
        auto clip = read_action_clip_manifest(app, pet_id, action_key);
        // A failed read is refused, whereas a successful read that found no clip falls through to
        // resolving a source.
        if (!clip) return invalid_response();
        if (*clip) {
            auto used = apply_lifecycle_event(app, pet_id, action_key,
                                              ev::UsePlayable{new_attempt_id(), mode, (*clip)->manifest_path});
            if (!used) return invalid_response();
            return action_state_json(*used);
        }
    }
    auto resolved = resolve_action_source(app, pet_id, action_key, force_new, *record);
    if (!resolved) return invalid_response();

    // The job and the event below carry the same attempt id, which ties the queued work to the
    // row's state.
    ActionJob job{pet_id, action_key, new_attempt_id(), mode, force_new};
    {
        // The guard covers the lookup and the enqueue, so the job is queued against the row as it
        // is now and not against the record read earlier. The block releases it before the
        // dispatch kick and the final read.
        RuntimeGuard guard(app);
        auto found = guard.map().find({pet_id, action_key});
        ActionRuntime current = found == guard.map().end() ? fresh_action_runtime(pet_id, action_key) : found->second;
        // Cloud is the default case; any other source is staged for processing with its address,
        // for there is material to start from.
        LifecycleEvent event = ev::UserQueued{job.attempt_id, mode};
        if (resolved->source != ActionSource::Cloud)
            event = ev::StageForProcessing{job.attempt_id, mode, resolved->source, resolved->source_url};
        auto queued = enqueue_generation_job(guard, current, job, std::move(event));
        if (!queued) {
            // The queue's own error text goes to the log only.
            DebugLog::action.write(queued.error());
            return invalid_response();
        }
    }
    kick_action_dispatch(app);
    // Read again after the kick, so the reply may already show a state later than the queued one.
    auto now = get_action_runtime(app, pet_id, action_key);
    if (!now) return invalid_response();
    return action_state_json(*now);
}

CommandResult delete_local_pet_action_command(App& app, std::string_view pet_id, std::string_view clip_key) {
    auto pet = trim_unicode_whitespace(pet_id);
    auto key = trim_unicode_whitespace(clip_key);
    // Passes on the port's own error here, unlike teaching, which replaces it with an invalid
    // response.
    if (auto adopted = action_lifecycle_ports(app).adopted_pet->require_adopted_pet(pet); !adopted)
        return command_error(adopted.error());
    return to_reply(reset_local_pet_action(app, pet, key));
}

void declare_action_lifecycle_commands(CommandSet& set) {
    // Task handlers are coroutines that take the call by value, so its arguments stay alive in the
    // frame across an await. The main handlers take a reference and return their result directly,
    // so they must not keep it.
    set.task("teach_action",
             {{"petId", ArgKind::Text},
              {"actionKey", ArgKind::Text},
              {"mode", ArgKind::OptText},
              {"forceNew", ArgKind::OptBool}},
             [](CommandCall call) -> asio::awaitable<CommandResult> {
                 co_return teach_action_command(call.app, call.args.text("petId"), call.args.text("actionKey"),
                                                call.args.opt_text("mode"), call.args.opt_boolean("forceNew"));
             });
    set.main("list_action_states", {{"petId", ArgKind::Text}},
             [](CommandCall& call) { return list_action_states_command(call.app, call.args.text("petId")); });
    set.main("get_teach_queue_snapshot", {},
             [](CommandCall& call) { return get_teach_queue_snapshot_command(call.app); });
    set.task("pet_action_board", {{"petId", ArgKind::Text}}, [](CommandCall call) -> asio::awaitable<CommandResult> {
        auto rows = co_await fetch_pet_action_board(call.app, call.args.text("petId"));
        if (!rows) co_return std::unexpected(pet_action_api_error_json(rows.error()));
        co_return pet_action_rows_json(*rows);
    });
    set.task("pet_action_op", {{"petId", ArgKind::Text}, {"clipKey", ArgKind::Text}, {"op", ArgKind::Text}},
             [](CommandCall call) -> asio::awaitable<CommandResult> {
                 auto done = co_await run_pet_action_op(call.app, call.args.text("petId"), call.args.text("clipKey"),
                                                        call.args.text("op"));
                 if (!done) co_return std::unexpected(pet_action_api_error_json(done.error()));
                 // The operation has no data to return, so success is a JSON null.
                 co_return Json(nullptr);
             });
    set.main("delete_local_pet_action", {{"petId", ArgKind::Text}, {"clipKey", ArgKind::Text}}, [](CommandCall& call) {
        return delete_local_pet_action_command(call.app, call.args.text("petId"), call.args.text("clipKey"));
    });
}

}  // namespace tovalin
