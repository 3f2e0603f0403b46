#pragma once
// The window vocabulary of the pet's windows: labels and their missing-window texts, logical
// rectangles, the monitor a rectangle lies on, placement, and the raised "pop-up" level.
// Every function here touches windows and therefore runs on the main thread.
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/window_system.hpp"

namespace tovalin {

class App;

using LogicalRect = platform::Rect;

inline constexpr std::string_view kPetLabel = "pet";
inline constexpr std::string_view kPetMenuLabel = "pet-menu";
inline constexpr std::string_view kPetBubbleLabel = "pet-bubble";
inline constexpr std::string_view kPetScaleLabel = "pet-scale";
inline constexpr std::string_view kControlPanelLabel = "control-panel";
inline constexpr std::string_view kScreenshotLabel = "screenshot";
inline constexpr std::string_view kScreenshotPinLabel = "screenshot-pin";

// "pet window missing", "control panel window missing", …
std::string missing_window_text(std::string_view label);
// Nothing when the window exists, else the missing-window text.
Status require_window(const App& app, std::string_view label);

// {"x","y","width","height"}
Json logical_rect_json(const LogicalRect& rect);

// A scale factor the shell should never report (0, negative, infinite, NaN) counts as 1.
double usable_scale(double scale);
// Whole logical pixels, halves away from zero.
inline double round_px(double v) {
    return std::round(v);
}
// Lower bound first, then upper bound: when the range is empty the upper bound wins.
inline double clamp_low_then_high(double v, double low, double high) {
    return std::min(std::max(v, low), high);
}

LogicalRect monitor_frame_logical(const platform::Monitor& monitor);
LogicalRect monitor_work_area_logical(const platform::Monitor& monitor);
// The centre rule, then the overlap rule; nothing when neither picks a monitor.
std::optional<std::size_t> pick_monitor(std::span<const platform::Monitor> monitors, const LogicalRect& rect);

Result<LogicalRect> window_logical_rect(const App& app, std::string_view label);
// "no primary monitor" when the shell reports none.
Result<LogicalRect> primary_monitor_work_area(const App& app);
// The work area of the monitor `rect` lies on; falls back to the window's monitor, then the
// primary monitor; "no monitor" when none is found.
Result<LogicalRect> monitor_for_rect(const App& app, std::string_view fallback_window, const LogicalRect& rect);

// Size first; the position only when the size was accepted.
Status place_window(const App& app, std::string_view label, double x, double y, double width, double height);
// Keep-above and raised over other keep-above windows. Never fails towards the caller.
void raise_window_level(const App& app, std::string_view label);
// Shows (a failure is ignored), then raises.
void show_window_raised(const App& app, std::string_view label);

}  // namespace tovalin
