#include "screenshots/commands.hpp"

namespace tovalin {

void declare_screenshots_commands(CommandSet& set) {
    // Declared without bodies: answered like unknown names until the feature gives each one.
    set.task("start_screenshot", {});
    set.main("screenshot_ready", {}, kCallingWindow);
    set.main("get_screenshot_payload", {}, kCallingWindow);
    set.task("finish_screenshot", {{"input", ArgKind::Record}});
    set.main("close_pinned_screenshot", {});
}

}  // namespace tovalin
