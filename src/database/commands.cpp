/*
 * Registers the database's page command as a coroutine that completes with the result of a plain
 * call.
 */
#include "database/commands.hpp"

#include "database/app_data_reset.hpp"

namespace tovalin {

void declare_database_commands(CommandSet& set) {
    set.task("clear_all_app_data", {},
             [](CommandCall) -> asio::awaitable<CommandResult> { co_return clear_all_app_data(); });
}

}  // namespace tovalin
