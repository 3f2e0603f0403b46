#include "local_clips/commands.hpp"

namespace tovalin {

void declare_local_clips_commands(CommandSet& set) {
    // Declared without bodies: answered like unknown names until the feature gives each one.
    set.task("download_pet_action_video", {{"url", ArgKind::Text}, {"fileName", ArgKind::Text}});
    set.task("export_local_action_zip", {{"petId", ArgKind::Text}, {"clipKey", ArgKind::Text}});
    set.task("export_local_action_raw", {{"petId", ArgKind::Text}, {"clipKey", ArgKind::Text}});
}

}  // namespace tovalin
