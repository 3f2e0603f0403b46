#pragma once
// Window operations on the desktop, addressed by window label. Every call runs on the main
// thread. Positions and sizes are logical pixels unless a name says physical.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tovalin::platform {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

struct Rgba {
    unsigned char r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
};

struct Monitor {
    std::string name;
    Rect bounds;     // physical pixels, desktop coordinates
    Rect work_area;  // physical pixels, without panels and docks
    double scale = 1.0;
    bool operator==(const Monitor&) const = default;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    virtual bool exists(std::string_view label) const = 0;
    virtual std::vector<std::string> labels() const = 0;

    virtual Status show(std::string_view label) = 0;
    virtual Status hide(std::string_view label) = 0;
    virtual Status focus(std::string_view label) = 0;
    virtual Result<bool> is_visible(std::string_view label) const = 0;
    virtual Result<bool> is_focused(std::string_view label) const = 0;

    virtual Status set_title(std::string_view label, std::string_view title) = 0;
    virtual Result<std::string> title(std::string_view label) const = 0;

    // Outer position and inner size in logical pixels.
    virtual Result<Point> position(std::string_view label) const = 0;
    virtual Status set_position(std::string_view label, Point logical) = 0;
    virtual Result<Size> size(std::string_view label) const = 0;
    virtual Status set_size(std::string_view label, Size logical) = 0;
    virtual Status center(std::string_view label) = 0;
    // The scale factor of the monitor the window is on.
    virtual Result<double> scale_factor(std::string_view label) const = 0;

    // The outer frame (decorations included) in physical pixels: logical times the scale factor.
    virtual Result<Rect> outer_frame_physical(std::string_view label) const = 0;
    virtual Status unminimize(std::string_view label) = 0;
    virtual Status set_resizable(std::string_view label, bool resizable) = 0;
    virtual Status set_maximizable(std::string_view label, bool maximizable) = 0;
    virtual Status set_min_size(std::string_view label, Size logical) = 0;
    virtual Status set_max_size(std::string_view label, Size logical) = 0;

    virtual Status set_always_on_top(std::string_view label, bool on_top) = 0;
    // Keep above and raise over other keep-above windows.
    virtual Status raise(std::string_view label) = 0;
    virtual Status set_ignore_cursor_events(std::string_view label, bool ignore) = 0;
    // The window takes the pointer only over these rectangles (logical, window coordinates):
    // elsewhere presses, moves and the wheel reach what lies below. Replaced by the next call of
    // either this or set_ignore_cursor_events.
    virtual Status set_cursor_region(std::string_view label, std::span<const Rect> rects) = 0;
    // The native window's background; set_page_background is the one of the page inside it.
    virtual Status set_background(std::string_view label, Rgba colour) = 0;
    virtual Status set_page_background(std::string_view label, Rgba colour) = 0;
    virtual Status set_shadow(std::string_view label, bool shadow) = 0;

    virtual std::vector<Monitor> monitors() const = 0;
    // The monitor the window is on; nothing when the shell knows none.
    virtual Result<std::optional<Monitor>> current_monitor(std::string_view label) const = 0;
    virtual Result<std::optional<Monitor>> primary_monitor() const = 0;
    // Cursor position in physical desktop pixels.
    virtual Result<Point> cursor_position() const = 0;
    // The window's id on the display server (an X window), for readers on a connection of their
    // own; 0 where the display has no such id.
    virtual Result<std::uint64_t> native_window_id(std::string_view label) const = 0;
};

}  // namespace tovalin::platform
