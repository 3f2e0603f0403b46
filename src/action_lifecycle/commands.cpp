#include "action_lifecycle/commands.hpp"

#include "action_lifecycle/board.hpp"
#include "action_lifecycle/dispatch.hpp"
#include "action_lifecycle/runtime.hpp"
#include "app/app.hpp"
#include "core/utf8.hpp"

namespace tovalin {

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

CommandResult delete_local_pet_action_command(App& app, std::string_view pet_id, std::string_view clip_key) {
    auto pet = trim_unicode_whitespace(pet_id);
    auto key = trim_unicode_whitespace(clip_key);
    if (auto adopted = action_lifecycle_ports(app).adopted_pet->require_adopted_pet(pet); !adopted)
        return command_error(adopted.error());
    return to_reply(reset_local_pet_action(app, pet, key));
}

void declare_action_lifecycle_commands(CommandSet& set) {
    // Declared without a body: answered like an unknown name until the feature gives it one.
    set.task("teach_action", {{"petId", ArgKind::Text},
                              {"actionKey", ArgKind::Text},
                              {"mode", ArgKind::OptText},
                              {"forceNew", ArgKind::OptBool}});
    set.main("list_action_states", {{"petId", ArgKind::Text}},
             [](CommandCall& call) { return list_action_states_command(call.app, call.args.text("petId")); });
    set.main("get_teach_queue_snapshot", {},
             [](CommandCall& call) { return get_teach_queue_snapshot_command(call.app); });
    set.task("pet_action_board", {{"petId", ArgKind::Text}}, [](CommandCall call) -> asio::awaitable<CommandResult> {
        auto rows = co_await fetch_pet_action_board(call.app, call.args.text("petId"));
        if (!rows) co_return std::unexpected(write_pet_action_api_error(rows.error()));
        co_return write_pet_action_rows(*rows);
    });
    set.task("pet_action_op", {{"petId", ArgKind::Text}, {"clipKey", ArgKind::Text}, {"op", ArgKind::Text}},
             [](CommandCall call) -> asio::awaitable<CommandResult> {
                 auto done = co_await run_pet_action_op(call.app, call.args.text("petId"), call.args.text("clipKey"),
                                                        call.args.text("op"));
                 if (!done) co_return std::unexpected(write_pet_action_api_error(done.error()));
                 co_return Json(nullptr);
             });
    set.main("delete_local_pet_action", {{"petId", ArgKind::Text}, {"clipKey", ArgKind::Text}}, [](CommandCall& call) {
        return delete_local_pet_action_command(call.app, call.args.text("petId"), call.args.text("clipKey"));
    });
}

}  // namespace tovalin
