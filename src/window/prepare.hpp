#pragma once
// Start-up preparation of the windows: the pet window hidden and transparent, three satellites
// transparent, the control panel opaque with its fixed size.
#include "core/result.hpp"
#include "platform/window_system.hpp"

namespace tovalin {

class App;

inline constexpr platform::Rgba kTransparent{0, 0, 0, 0};
inline constexpr platform::Rgba kControlPanelBackground{245, 243, 239, 255};
inline constexpr platform::Size kControlPanelSize{996, 728};

Status prepare_pet_window(platform::WindowSystem& windows);
// Fixed, non-resizable 996 × 728; every failure is ignored.
void apply_control_panel_geometry(platform::WindowSystem& windows);
void prepare_aux_windows(platform::WindowSystem& windows);
// Runs the start-up sequence (pet window, its cursor events, trace line, other windows).
void prepare_windows_at_startup(App& app);

}  // namespace tovalin
