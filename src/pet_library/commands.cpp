#include "pet_library/commands.hpp"

#include "app.hpp"
#include "dispatcher.hpp"
#include "pet_library/list_sync.hpp"

namespace tovalin {

void register_pet_library_commands(App& app) {
    app.commands().register_task("refresh_pet_library", [](CommandCall call) -> asio::awaitable<CommandResult> {
        auto items = co_await refresh_pet_library(call.app);
        if (!items) co_return std::unexpected(items.error().wire());
        co_return pet_library_items_json(*items);
    });
}

}  // namespace tovalin
