/*
 * Registers the pet library's page commands on a CommandSet, each with a name, its argument kinds
 * and a handler. A handler pulls its arguments out of the call, runs one library function and
 * turns the outcome into JSON or a command error. Work that has to wait is registered with task
 * and written as a coroutine; the rest is registered with main and answers before it returns. No
 * state is kept here: the lambdas capture nothing and reach the application through the call.
 */
#include "pet_library/commands.hpp"

#include "app/app.hpp"
#include "pet_library/account_install.hpp"
#include "pet_library/adoption.hpp"
#include "pet_library/basics_batch.hpp"
#include "pet_library/catalog_actions.hpp"
#include "pet_library/list_sync.hpp"

namespace tovalin {

void declare_pet_library_commands(CommandSet& set) {
    // Task handlers take CommandCall by value so that the coroutine frame owns the arguments. A
    // reference parameter could dangle once the coroutine has suspended.
    set.task("refresh_pet_library", {}, [](CommandCall call) -> asio::awaitable<CommandResult> {
        auto items = co_await refresh_pet_library(call.app);
        if (!items) co_return std::unexpected(items.error().wire());
        co_return pet_library_items_json(*items);
    });
    set.main("pet_needs_adoption", {{"petId", ArgKind::Text}},
             [](CommandCall& c) -> CommandResult { return Json(pet_needs_adoption(c.app, c.args.text("petId"))); });
    set.task("adopt_pet", {{"petId", ArgKind::Text}, {"name", ArgKind::OptText}},
             [](CommandCall call) -> asio::awaitable<CommandResult> {
                 auto adoption = run_adoption(call.app, call.args.text("petId"), call.args.opt_text("name"));
                 auto adopted = co_await std::move(adoption);
                 if (!adopted) co_return command_error(std::move(adopted).error());
                 co_return adoption_result_json(*adopted);
             });
    set.main("get_adoption_basics_batch", {{"petId", ArgKind::Text}}, [](CommandCall& c) -> CommandResult {
        return to_reply(get_adoption_basics_batch(c.app, c.args.text("petId")));
    });
    set.main("save_adoption_basics_batch", {{"batch", ArgKind::Record}}, [](CommandCall& c) -> CommandResult {
        // The record arrives as raw JSON and is decoded here. A decoding failure is answered with
        // a text naming the argument and the command, and nothing is saved.
        auto batch = read_adoption_basics_batch(c.args.json("batch"));
        if (!batch) {
            return command_error(
                invalid_args_text("batch", "save_adoption_basics_batch", json_error_text(batch.error())));
        }
        return to_reply(save_adoption_basics_batch(c.app, *batch));
    });
    set.main("install_account_pet",
             {{"petId", ArgKind::Text},
              {"name", ArgKind::Text},
              {"species", ArgKind::OptText},
              {"avatarDataUrl", ArgKind::OptText}},
             [](CommandCall& call) -> CommandResult {
                 auto summary =
                     install_account_pet_row(call.app, call.args.text("petId"), call.args.text("name"),
                                             call.args.opt_text("species"), call.args.opt_text("avatarDataUrl"));
                 if (!summary) return command_error(std::move(summary).error());
                 return installed_pet_summary_json(*summary);
             });
    set.task("fetch_catalog_actions", {{"petId", ArgKind::Text}},
             [](CommandCall call) -> asio::awaitable<CommandResult> {
                 auto entry = co_await fetch_catalog_actions(call.app, call.args.text("petId"));
                 // This error is already shaped as JSON for the page, so it is returned as it is
                 // and does not pass through command_error.
                 if (!entry) co_return std::unexpected(pet_action_api_error_json(entry.error()));
                 co_return catalog_actions_entry_json(*entry);
             });
    set.main("read_catalog_actions_cache", {{"petId", ArgKind::Text}}, [](CommandCall& call) -> CommandResult {
        auto entry = read_catalog_actions_cache(call.app, call.args.text("petId"));
        // A pet without a cached entry is a normal answer, JSON null, and not an error. The page
        // has to tell null from an entry.
        return entry ? catalog_actions_entry_json(*entry) : Json(nullptr);
    });
}

}  // namespace tovalin
