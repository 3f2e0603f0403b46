#include "pet_runtime/commands.hpp"

namespace tovalin {

void declare_pet_runtime_commands(CommandSet& set) {
    // Declared without bodies: answered like unknown names until the feature gives each one.
    set.main("plan_startup_entrance", {}, kCallingWindow);
    set.main("get_pet_visible", {});
    set.main("set_pet_visible", {{"visible", ArgKind::Bool}});
    set.main("toggle_pet_visible", {});
    set.main("hide_pet_window", {{"petId", ArgKind::OptText}, {"selectionRevision", ArgKind::OptU64}}, kCallingWindow);
    set.main("reveal_pet_window", {{"petId", ArgKind::Text}, {"selectionRevision", ArgKind::U64}}, kCallingWindow);
    set.main("runtime_ready", {});
    set.task("play_pet_action",
             {{"petId", ArgKind::Text}, {"clipKey", ArgKind::Text}, {"selectionRevision", ArgKind::U64}});
    set.main("read_pet_runtime_config", {{"petId", ArgKind::Text}});
    set.main("search_web", {{"query", ArgKind::Text}, {"engine", ArgKind::Text}});
    set.main("list_installed_pets", {});
    set.main("select_pet", {{"petId", ArgKind::Text}});
}

}  // namespace tovalin
