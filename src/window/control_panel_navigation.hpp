#pragma once
// The control panel: bringing it to the front (the one path every opener takes), steering its
// page to a tab and clip, and the pending navigation that a page loading late still finds.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tovalin {

class App;

struct ControlPanelNavigation {
    std::uint64_t sequence = 0;
    std::string tab;
    std::optional<std::string> clip_key;
    // Milliseconds since the epoch; fits 64 bits for any clock this program will meet.
    std::optional<std::uint64_t> clip_nonce;
    bool operator==(const ControlPanelNavigation&) const = default;
};

// {"sequence","tab","clipKey","clipNonce"}, absent members as null.
Json control_panel_navigation_json(const ControlPanelNavigation& navigation);
// One of the six tabs, matched exactly; anything else is "general".
std::string normalize_control_panel_tab(std::string_view tab);

// Shows, unminimises, sizes and focuses the panel after ending any hide-and-seek game; while
// an update is required it presents the panel and then fails with "update required". From
// another thread the work hops to the main thread.
Status reopen_control_panel_window(App& app);
Status navigate_control_panel(App& app, const std::optional<std::string>& tab,
                              const std::optional<std::string>& clip_key);
std::optional<ControlPanelNavigation> pending_control_panel_navigation(App& app);
void acknowledge_control_panel_navigation(App& app, std::uint64_t sequence);
// A missing window is no error.
Status hide_control_panel_window(App& app);

}  // namespace tovalin
