#include "pet_library/commands.hpp"

#include "app/app.hpp"
#include "app/startup_snapshot.hpp"
#include "pet_library/list_sync.hpp"

namespace tovalin {

void declare_pet_library_commands(CommandSet& set) {
    // Declared without bodies: answered like unknown names until the feature gives each one.
    set.task("refresh_pet_library", {}, [](CommandCall call) -> asio::awaitable<CommandResult> {
        auto items = co_await refresh_pet_library(call.app);
        if (!items) co_return std::unexpected(items.error().wire());
        co_return pet_library_items_json(*items);
    });
    set.main("get_pet_library_snapshot", {}, [](CommandCall& call) -> CommandResult {
        return write_startup_snapshot_json(get_pet_library_snapshot(call.app));
    });
    set.main("pet_needs_adoption", {{"petId", ArgKind::Text}});
    set.task("adopt_pet", {{"petId", ArgKind::Text}, {"name", ArgKind::OptText}});
    set.main("get_adoption_basics_batch", {{"petId", ArgKind::Text}});
    set.main("save_adoption_basics_batch", {{"batch", ArgKind::Record}});
    set.main("install_account_pet", {{"petId", ArgKind::Text},
                                     {"name", ArgKind::Text},
                                     {"species", ArgKind::OptText},
                                     {"avatarDataUrl", ArgKind::OptText}});
    set.task("fetch_catalog_actions", {{"petId", ArgKind::Text}});
    set.main("read_catalog_actions_cache", {{"petId", ArgKind::Text}});
}

}  // namespace tovalin
