#pragma once
// The pet window itself: dragging it, its stored place (the bottom-centre point under
// `pet_position`) and the entrance planned from it, its size about the pet's feet, the cursor
// relative to it and its cursor pass-through. Every function runs on the main thread; the
// commands that move, size or save the window hold the pet-window guard while they work.
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/window_system.hpp"
#include "window/geometry.hpp"

namespace tovalin {

class App;

inline constexpr std::string_view kDragStatePoisonedText = "drag state poisoned";
// Sizes above this are no pet; X cannot place windows outside 16-bit coordinates.
inline constexpr double kMaxPetWindowSide = 8192;
inline constexpr double kMinXCoordinate = -32768;
inline constexpr double kMaxXCoordinate = 32767;

struct PetDragState {
    bool active = false;
    platform::Point start_cursor;
    platform::Point start_origin;
};

struct EntrancePlan {
    double start_x = 0, start_y = 0, end_x = 0, end_y = 0;
    bool from_left = true;
};
Json entrance_plan_json(const EntrancePlan& plan);

// The drag record (for tests and the commands).
Result<PetDragState> pet_drag_state(App& app);
// Tests: a drag-state holder that failed inside.
void poison_pet_drag_state(App& app);

// The cursor in logical pixels: divided by the primary monitor's scale, else the window's, else 1.
Result<platform::Point> read_cursor_logical(App& app, std::string_view label);

Status begin_pet_drag(App& app, std::string_view label);
Status drag_pet_window(App& app, std::string_view label);
Status end_pet_drag(App& app, std::string_view label);
Status move_pet_window_origin(App& app, std::string_view label, double x, double y);

// {"x": centre, "y": bottom} of the window, stored under `pet_position`. The caller holds the guard.
Status store_pet_position(App& app, std::string_view label);
Status save_pet_position(App& app, std::string_view label);
// The stored point; nothing when no row is stored; the reader's error for a text that does not read.
Result<std::optional<platform::Point>> read_stored_pet_position(App& app);
// Reads a stored point: {"x","y"} numbers (other members skipped) or [x, y].
Result<platform::Point> parse_pet_position(std::string_view text);
EntrancePlan compute_entrance_plan(const LogicalRect& monitor, double width, double height,
                                   const std::optional<platform::Point>& stored);
Result<EntrancePlan> plan_startup_entrance(App& app, std::string_view label);
Status reset_pet_position(App& app, std::string_view label, std::optional<double> x, std::optional<double> y);

Result<platform::Point> get_mouse_position(App& app, std::string_view label);
Result<platform::Point> get_pet_window_geometry(App& app, std::string_view label);
Status set_pet_window_size(App& app, std::string_view label, double width, double height);
Status set_cursor_passthrough(App& app, std::string_view label, bool enabled);
// The most rectangles a hit region may hold.
inline constexpr std::size_t kMaxCursorRegionRects = 16384;
// Reads a hit region sent by the page: a flat array [x, y, width, height, ...] of window
// coordinates, widths and heights not negative.
Result<std::vector<platform::Rect>> parse_cursor_region(const Json& rects);
// The window takes the pointer only over `rects` (its frame's opaque pixels), letting it
// through elsewhere; set_cursor_passthrough replaces it.
Status set_cursor_hit_region(App& app, std::string_view label, std::span<const platform::Rect> rects);

Json point_json(const platform::Point& point);

}  // namespace tovalin
