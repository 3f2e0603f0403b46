/*
 * Moves, sizes and remembers the pet window in logical pixels, dividing the physical values of the
 * window system by a scale factor. A drag starts by recording the cursor and window origin,
 * computes each move from that record, and ends by storing the place reached. What is stored is
 * the bottom-centre point, which entrance planning turns back into a top-left origin for the
 * window's current size. Functions that move or size the window take the pet-window guard first;
 * helpers that run inside them expect it to be held already.
 */
#include "pet_runtime/pet_window.hpp"

#include <cmath>

#include "app/app.hpp"
#include "core/json_read.hpp"
#include "core/log.hpp"
#include "core/poison_mutex.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "database/database.hpp"
#include "window/bubble.hpp"
#include "window/hide_seek_guard.hpp"
#include "window/pet_menu.hpp"
#include "window/pet_pointer_input.hpp"
#include "window/window_cell.hpp"

namespace tovalin {

namespace {

// The drag record and its lock. Starting and ending a drag take the pet-window guard first and
// this mutex second; new code needs the same order to avoid a deadlock.
struct DragCell {
    PoisonMutex mutex;
    PetDragState state;
};

DragCell& drag_cell(App& app) {
    return window_cell<DragCell>(app);
}

double scale_or_one(const Result<double>& scale) {
    return scale ? usable_scale(*scale) : 1.0;
}

// Outer position in physical pixels divided by the window's own scale factor.
Result<platform::Point> window_origin_logical(App& app, std::string_view label) {
    auto frame = TRY(app.windows().outer_frame_physical(label));
    auto scale = TRY(app.windows().scale_factor(label));
    double s = usable_scale(scale);
    return platform::Point{frame.x / s, frame.y / s};
}

// The pet window takes the cursor again; the caller holds the guard, so no game owns it.
void take_cursor_on_pet_window(App& app) {
    if (app.windows().exists(kPetLabel)) (void)app.windows().set_ignore_cursor_events(kPetLabel, false);
}

// Bounds are inclusive and serve both axes: 32767 passes, 32768 does not, and neither do NaN or
// infinity.
bool in_x_range(double v) {
    return std::isfinite(v) && v >= kMinXCoordinate && v <= kMaxXCoordinate;
}

Status check_origin(double x, double y) {
    if (in_x_range(x) && in_x_range(y)) return {};
    return fail("Invalid pet window origin: ({}, {}) is outside the desktop's coordinate range", x, y);
}

// The key is a constant, so each save overwrites the same row. The conflict clause depends on
// `key` being unique in the table.
const char* kPetPositionUpsert =
    "INSERT INTO app_state(key, value, updated_at_ms) VALUES ('pet_position', ?1, ?2)\n"
    "                     ON CONFLICT(key) DO UPDATE SET value=excluded.value, updated_at_ms=excluded.updated_at_ms";

}  // namespace

Json point_json(const platform::Point& point) {
    Json j = Json::object();
    j["x"] = point.x;
    j["y"] = point.y;
    return j;
}

Json entrance_plan_json(const EntrancePlan& plan) {
    Json j = Json::object();
    j["startX"] = plan.start_x;
    j["startY"] = plan.start_y;
    j["endX"] = plan.end_x;
    j["endY"] = plan.end_y;
    j["fromLeft"] = plan.from_left;
    return j;
}

// Returns a copy, so the mutex is free again before the caller starts moving windows.
Result<PetDragState> pet_drag_state(App& app) {
    auto& c = drag_cell(app);
    auto guard = TRY(c.mutex.lock(kDragStatePoisonedText));
    return c.state;
}

void poison_pet_drag_state(App& app) {
    drag_cell(app).mutex.poison();
}

Result<platform::Point> read_cursor_logical(App& app, std::string_view label) {
    auto cursor = TRY(app.windows().cursor_position());
    double scale = 1.0;
    auto primary = app.windows().primary_monitor();
    if (primary && *primary) {
        scale = usable_scale((*primary)->scale);
    } else {
        scale = scale_or_one(app.windows().scale_factor(label));
    }
    // With a scale of 1.5, a physical cursor at (3000, 1500) becomes (2000, 1000).
    return platform::Point{cursor.x / scale, cursor.y / scale};
}

Status begin_pet_drag(App& app, std::string_view label) {
    auto guard = TRY(acquire_pet_window_guard(app));
    (void)hide_pet_menu_window(app);
    // Both readings come before the record is written, so a failed read leaves the earlier drag
    // record as it was.
    auto cursor = TRY(read_cursor_logical(app, label));
    auto origin = TRY(window_origin_logical(app, label));
    auto& c = drag_cell(app);
    auto drag = TRY(c.mutex.lock(kDragStatePoisonedText));
    c.state = PetDragState{true, cursor, origin};
    take_cursor_on_pet_window(app);
    // The bubble lets the pointer through for the length of the drag; ending the drag turns this
    // off again.
    set_bubble_cursor_passthrough(app, true);
    return {};
}

Status drag_pet_window(App& app, std::string_view label) {
    auto guard = TRY(acquire_pet_window_guard(app));
    auto state = TRY(pet_drag_state(app));
    // A move that arrives when no drag is active succeeds without doing anything.
    if (!state.active) return {};
    auto cursor = TRY(read_cursor_logical(app, label));
    // Adds the whole cursor travel to the starting origin instead of stepping from the last
    // position, so rounding errors do not pile up. With a start origin of 400 and a cursor going
    // from 500 to 530.4, x is 430.4, rounded to 430.
    double x = round_px(state.start_origin.x + (cursor.x - state.start_cursor.x));
    double y = round_px(state.start_origin.y + (cursor.y - state.start_cursor.y));
    TRY(app.windows().set_position(label, {x, y}));
    // Read back after the move, so the bubble follows the place the window reports and not the one
    // requested.
    auto rect = TRY(window_logical_rect(app, label));
    follow_pet_with_bubble(app, rect);
    return {};
}

Status end_pet_drag(App& app, std::string_view label) {
    auto guard = TRY(acquire_pet_window_guard(app));
    auto& c = drag_cell(app);
    auto drag = TRY(c.mutex.lock(kDragStatePoisonedText));
    // Cleared before the save, so the drag counts as over even if storing the position fails.
    c.state.active = false;
    // Uses the variant that takes no guard, since this function already holds it.
    TRY(store_pet_position(app, label));
    take_cursor_on_pet_window(app);
    set_bubble_cursor_passthrough(app, false);
    raise_pet_bubble_if_open(app);
    return {};
}

Status move_pet_window_origin(App& app, std::string_view label, double x, double y) {
    auto guard = TRY(acquire_pet_window_guard(app));
    // Checked before the window is touched, so a refused origin leaves it where it was.
    TRY(check_origin(x, y));
    TRY(app.windows().set_position(label, {x, y}));
    auto scale = TRY(app.windows().scale_factor(label));
    auto frame = TRY(app.windows().outer_frame_physical(label));
    double s = usable_scale(scale);
    // The bubble gets the requested origin, already logical, with the frame's size converted from
    // physical pixels. The new place is not stored here.
    follow_pet_with_bubble(app, {x, y, frame.width / s, frame.height / s});
    return {};
}

// Stores the point between the pet's feet, which stays meaningful when the window size changes. A
// window at (100, 200) of 300 x 400 gives x = 100 + 150 = 250 and y = 200 + 400 = 600.
Status store_pet_position(App& app, std::string_view label) {
    auto rect = TRY(window_logical_rect(app, label));
    std::string value = point_json({rect.x + rect.width * 0.5, rect.y + rect.height}).dump();
    return database_state(app).with_connection([&](sqlite::Connection& conn) -> Status {
        auto q = TRY(conn.prepare(kPetPositionUpsert));
        q.bind(1, value).bind(2, now_ms());
        return q.run();
    });
}

Status save_pet_position(App& app, std::string_view label) {
    auto guard = TRY(acquire_pet_window_guard(app));
    return store_pet_position(app, label);
}

Result<platform::Point> parse_pet_position(std::string_view text) {
    auto value = parse_json_strict(text);
    if (!value) return fail(json_error_text(value.error()));
    auto number = [](const Json& v) { return to_result(json_read_f64(v)); };
    // Both forms give the same point: [250, 600] reads like {"x": 250, "y": 600}. Saving here
    // writes only the object form.
    if (value->is_array()) {
        if (value->size() != 2) return fail("invalid length {}, expected a point [x, y]", value->size());
        auto x = TRY(number((*value)[0]));
        auto y = TRY(number((*value)[1]));
        return platform::Point{x, y};
    }
    auto rec = JsonRecord::open(*value, "PetPosition", {"x", "y"});
    if (!rec) return fail(json_error_text(rec.error()));
    auto x = TRY(to_result(rec->required("x", json_read_f64)));
    auto y = TRY(to_result(rec->required("y", json_read_f64)));
    return platform::Point{x, y};
}

Result<std::optional<platform::Point>> read_stored_pet_position(App& app) {
    auto text =
        TRY(database_state(app).with_connection([](sqlite::Connection& conn) -> Result<std::optional<std::string>> {
            auto q = TRY(conn.prepare("SELECT value FROM app_state WHERE key = 'pet_position'"));
            auto row = TRY(q.step());
            if (!row) return std::optional<std::string>();
            auto value = TRY(q.text(0));
            return std::optional<std::string>(std::move(value));
        }));
    // No row is a success with an empty value, which lets callers tell a first run from a text
    // that does not parse.
    if (!text) return std::optional<platform::Point>();
    auto point = TRY(parse_pet_position(*text));
    return std::optional<platform::Point>(point);
}

EntrancePlan compute_entrance_plan(const LogicalRect& m, double width, double height,
                                   const std::optional<platform::Point>& stored) {
    // The highest origin that keeps the window inside the area: 1920 - 300 = 1620 for a window 300
    // wide. If the window is larger than the area, the limit falls back to the near edge, so it is
    // pinned to the left or top.
    double hi_x = std::max(m.x + m.width - width, m.x);
    double hi_y = std::max(m.y + m.height - height, m.y);
    EntrancePlan plan;
    if (stored) {
        // Undoes the bottom-centre storage. The point (250, 600) with a 300 x 400 window gives 250
        // - 150 = 100 and 600 - 400 = 200, then each is clamped to the area.
        plan.end_x = round_px(clamp_low_then_high(stored->x - width * 0.5, m.x, hi_x));
        plan.end_y = round_px(clamp_low_then_high(stored->y - height, m.y, hi_y));
    } else {
        // Default place near the bottom left. In a 1920 x 1080 area at (0, 0), a 300 x 400 window
        // ends at x = 72 and y = 1080 - 400 - 48 = 632.
        plan.end_x = round_px(std::min(m.x + 72, hi_x));
        plan.end_y = round_px(std::min(std::max(m.y + m.height - height - 48, m.y), hi_y));
    }
    // Starts mostly beyond the left edge with 56 pixels showing: 0 - 300 + 56 = -244. The start
    // shares the end's y, so the path is horizontal.
    plan.start_x = round_px(m.x - width + 56);
    plan.start_y = plan.end_y;
    plan.from_left = true;
    return plan;
}

Result<EntrancePlan> plan_startup_entrance(App& app, std::string_view label) {
    auto rect = TRY(window_logical_rect(app, label));
    auto monitor = TRY(primary_monitor_work_area(app));
    auto stored = read_stored_pet_position(app);
    if (!stored) {
        // These errors concern the database itself, not the stored point, so they go to the caller
        // instead of leading to the default place. They are matched by their text, so a change of
        // wording in the database code must be repeated here.
        if (stored.error() == kDatabasePoisonedText || stored.error() == "database is closed")
            return fail(stored.error());
        // A point that does not read (a hand-edited row, a null from a non-finite save) would
        // keep the pet off the desktop for good: it enters at the default place instead, and
        // the next save replaces the row.
        append_native_trace(fmt::format("[native] pet-position-unreadable error={} using=default", stored.error()));
        // Turns the error into a success with no point, which makes the dereference below valid
        // and selects the default place.
        stored = std::optional<platform::Point>();
    }
    return compute_entrance_plan(monitor, rect.width, rect.height, *stored);
}

Status reset_pet_position(App& app, std::string_view label, std::optional<double> x, std::optional<double> y) {
    double want_x = 120, want_y = 120;
    // Both coordinates are needed; if either is missing, the other is ignored and (120, 120) is
    // used.
    if (x && y) {
        want_x = *x;
        want_y = *y;
    }
    auto guard = TRY(acquire_pet_window_guard(app));
    auto rect = TRY(window_logical_rect(app, label));
    auto m = TRY(primary_monitor_work_area(app));
    double hi_x = std::max(m.x + m.width - rect.width, m.x);
    double hi_y = std::max(m.y + m.height - rect.height, m.y);
    // Keeps the whole window within the primary work area where it fits: a wanted x of 5000
    // becomes 1620 for a 300 wide window on a 1920 wide area at 0.
    double nx = round_px(clamp_low_then_high(want_x, m.x, hi_x));
    double ny = round_px(clamp_low_then_high(want_y, m.y, hi_y));
    TRY(app.windows().set_position(label, {nx, ny}));
    // Measures the window again after the move, so the saved point is where it really ended up.
    return store_pet_position(app, label);
}

Result<platform::Point> get_mouse_position(App& app, std::string_view label) {
    auto scale = TRY(app.windows().scale_factor(label));
    double s = usable_scale(scale);
    auto cursor = TRY(app.windows().cursor_position());
    // The pet window has no decorations, so its content origin is its frame origin.
    auto frame = TRY(app.windows().outer_frame_physical(label));
    // The cursor is divided by the primary monitor's scale and the frame by the window's own, so
    // the two divisors can differ. With m = 2, s = 1, a cursor at 1000 and a frame at 300, the
    // result is 500 - 300 = 200. Without a primary monitor both use the window's scale.
    double m = s;
    if (auto primary = app.windows().primary_monitor(); primary && *primary) m = usable_scale((*primary)->scale);
    return platform::Point{cursor.x / m - frame.x / s, cursor.y / m - frame.y / s};
}

// Returns only the top-left corner, with no size. The local `origin` holds the scale factor, not a
// position.
Result<platform::Point> get_pet_window_geometry(App& app, std::string_view label) {
    auto origin = TRY(app.windows().scale_factor(label));
    auto frame = TRY(app.windows().outer_frame_physical(label));
    double s = usable_scale(origin);
    return platform::Point{frame.x / s, frame.y / s};
}

Status set_pet_window_size(App& app, std::string_view label, double width, double height) {
    auto guard = TRY(acquire_pet_window_guard(app));
    auto valid_side = [](double v) { return std::isfinite(v) && v > 0 && v <= kMaxPetWindowSide; };
    if (!valid_side(width) || !valid_side(height))
        return fail("Invalid pet window size: {} x {} (each side must be finite, positive and at most {})", width,
                    height, kMaxPetWindowSide);
    auto old = TRY(window_logical_rect(app, label));
    // Keeps the bottom centre fixed while the size changes. Going from 300 x 400 at (100, 200) to
    // 150 x 200 gives x = 75 + 100 = 175 and y = 400 + 200 - 200 = 400, so the centre stays at 250
    // and the bottom at 600.
    double x = round_px((old.width - width) * 0.5 + old.x);
    double y = round_px(old.height + old.y - height);
    // A large size can push the origin out of range, so this is tested before the size or position
    // changes.
    TRY(check_origin(x, y));
    TRY(app.windows().set_size(label, {width, height}));
    TRY(app.windows().set_position(label, {x, y}));
    follow_pet_with_bubble(app, {x, y, width, height});
    return {};
}

Status set_cursor_passthrough(App& app, std::string_view label, bool enabled) {
    auto guard = TRY(acquire_pet_window_guard(app));
    if (debug_logging_enabled())
        debug_log("[tovalin] ", fmt::format("set_cursor_passthrough: ignore_cursor_events={}", enabled));
    // The pet window's input goes through the shared pointer-input call, setting only the
    // pass-through field; other windows are set directly.
    if (label == kPetLabel) return set_pet_pointer_input(app, {.passthrough = enabled});
    return app.windows().set_ignore_cursor_events(label, enabled);
}

Result<std::vector<platform::Rect>> parse_cursor_region(const Json& rects) {
    if (!rects.is_array()) return fail("expected an array of numbers");
    // Four numbers make one rectangle, so 8 values give two and 6 are refused. An empty array is
    // valid and gives an empty region.
    if (rects.size() % 4 != 0) return fail("expected x, y, width and height for each rectangle");
    // Tested before memory is reserved, so an oversized array is refused without allocating for
    // it.
    if (rects.size() / 4 > kMaxCursorRegionRects) return fail("more than {} rectangles", kMaxCursorRegionRects);
    std::vector<platform::Rect> out;
    out.reserve(rects.size() / 4);
    for (std::size_t i = 0; i < rects.size(); i += 4) {
        double v[4];
        for (std::size_t k = 0; k < 4; ++k) {
            const Json& n = rects[i + k];
            if (!n.is_number() || !std::isfinite(n.get<double>())) return fail("expected an array of numbers");
            v[k] = n.get<double>();
        }
        platform::Rect r{v[0], v[1], v[2], v[3]};
        if (r.width < 0 || r.height < 0) return fail("a rectangle has a negative size");
        // Checks the far edges as well as the origin: x = 32700 with a width of 100 reaches 32800
        // and is refused. Zero widths and heights are accepted.
        if (!in_x_range(r.x) || !in_x_range(r.y) || !in_x_range(r.x + r.width) || !in_x_range(r.y + r.height))
            return fail("a rectangle lies outside the coordinate range");
        out.push_back(r);
    }
    return out;
}

Status set_cursor_hit_region(App& app, std::string_view label, std::span<const platform::Rect> rects) {
    auto guard = TRY(acquire_pet_window_guard(app));
    if (debug_logging_enabled())
        debug_log("[tovalin] ", fmt::format("set_cursor_hit_region: {} rectangles", rects.size()));
    // The rectangles are copied into a vector for the pet window, because the span only borrows
    // the caller's storage.
    if (label == kPetLabel)
        return set_pet_pointer_input(app, {.region = std::vector<platform::Rect>(rects.begin(), rects.end())});
    return app.windows().set_cursor_region(label, rects);
}

}  // namespace tovalin
