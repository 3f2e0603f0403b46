/*
 * Converts the physical pixels of the window system into logical ones, decides which monitor a
 * rectangle belongs to, and wraps the basic placing and raising of windows. Callers usually read a
 * window's logical rectangle, get a work area for it from monitor_for_rect, compute a position and
 * hand that to place_window. Nothing is cached, so each call asks the window system again.
 */
#include "window/geometry.hpp"

#include <limits>

#include "app/app.hpp"
#include "core/try.hpp"

namespace tovalin {

std::string missing_window_text(std::string_view label) {
    if (label == kControlPanelLabel) return "control panel window missing";
    return fmt::format("{} window missing", label);
}

Status require_window(const App& app, std::string_view label) {
    if (app.windows().exists(label)) return {};
    return fail(missing_window_text(label));
}

Json logical_rect_json(const LogicalRect& rect) {
    Json j = Json::object();
    j["x"] = rect.x;
    j["y"] = rect.y;
    j["width"] = rect.width;
    j["height"] = rect.height;
    return j;
}

// The result is used as a divisor, so a zero or NaN let through would spread into every
// coordinate.
double usable_scale(double scale) {
    return std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

namespace {
// Position and size are divided alike: x 3840 and width 2560 at scale 2 become 1920 and 1280.
LogicalRect divided(const LogicalRect& r, double scale) {
    double s = usable_scale(scale);
    return {r.x / s, r.y / s, r.width / s, r.height / s};
}
}  // namespace

LogicalRect monitor_frame_logical(const platform::Monitor& monitor) {
    return divided(monitor.bounds, monitor.scale);
}
LogicalRect monitor_work_area_logical(const platform::Monitor& monitor) {
    return divided(monitor.work_area, monitor.scale);
}

// Both rules compare against full monitor frames rather than work areas, so a rectangle lying over
// a taskbar still finds its monitor. The rectangle must be in logical pixels.
std::optional<std::size_t> pick_monitor(std::span<const platform::Monitor> monitors, const LogicalRect& rect) {
    double cx = rect.x + 0.5 * rect.width;
    double cy = rect.y + 0.5 * rect.height;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        auto f = monitor_frame_logical(monitors[i]);
        // Half-open, so a centre on the shared edge of two monitors belongs to the right one.
        if (f.x <= cx && cx < f.x + f.width && f.y <= cy && cy < f.y + f.height) return i;
    }
    std::optional<std::size_t> best;
    double best_area = 0;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        auto f = monitor_frame_logical(monitors[i]);
        // Each span is cut off at zero before multiplying. Otherwise a monitor missed by 100
        // pixels across and 50 down would give -100 times -50, a false overlap of 5000.
        double w = std::max(0.0, std::min(rect.x + rect.width, f.x + f.width) - std::max(rect.x, f.x));
        double h = std::max(0.0, std::min(rect.y + rect.height, f.y + f.height) - std::max(rect.y, f.y));
        double area = w * h;
        // Equal areas: the later monitor wins.
        if (!best || area >= best_area) {
            best = i;
            best_area = area;
        }
    }
    // The first monitor becomes best even with no overlap, so the area has to be tested again
    // before it counts as a match.
    if (best && best_area > 0) return best;
    return std::nullopt;
}

// The window's own scale factor is used, not that of a monitor looked up separately.
Result<LogicalRect> window_logical_rect(const App& app, std::string_view label) {
    auto scale = TRY(app.windows().scale_factor(label));
    auto frame = TRY(app.windows().outer_frame_physical(label));
    return divided(frame, scale);
}

Result<LogicalRect> primary_monitor_work_area(const App& app) {
    auto primary = TRY(app.windows().primary_monitor());
    if (!primary) return fail("no primary monitor");
    return monitor_work_area_logical(*primary);
}

// A failed query for the current or primary monitor is not reported; it just moves on to the next
// choice.
Result<LogicalRect> monitor_for_rect(const App& app, std::string_view fallback_window, const LogicalRect& rect) {
    auto monitors = app.windows().monitors();
    if (auto i = pick_monitor(monitors, rect)) return monitor_work_area_logical(monitors[*i]);
    if (auto current = app.windows().current_monitor(fallback_window); current && *current)
        return monitor_work_area_logical(**current);
    if (auto primary = app.windows().primary_monitor(); primary && *primary)
        return monitor_work_area_logical(**primary);
    return fail("no monitor");
}

// A refused move leaves the new size in place.
Status place_window(const App& app, std::string_view label, double x, double y, double width, double height) {
    TRY(app.windows().set_size(label, {width, height}));
    return app.windows().set_position(label, {x, y});
}

void raise_window_level(const App& app, std::string_view label) {
    (void)app.windows().set_always_on_top(label, true);
    (void)app.windows().raise(label);
}

void show_window_raised(const App& app, std::string_view label) {
    (void)app.windows().show(label);
    raise_window_level(app, label);
}

}  // namespace tovalin
