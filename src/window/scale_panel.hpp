#pragma once
// The scale panel window: 260 × 44, centred under the menu's last anchor (above it when there
// is no room below), shown after ending any hide-and-seek game and closing the menu.
#include "core/result.hpp"
#include "window/geometry.hpp"

namespace tovalin {

class App;

inline constexpr double kScalePanelWidth = 260;
inline constexpr double kScalePanelHeight = 44;

platform::Point place_scale_panel(const LogicalRect& rect, const LogicalRect& monitor);
Status show_scale_panel(App& app);
// A missing panel window counts as success.
Status hide_scale_panel_window(App& app);

}  // namespace tovalin
