/*
 * Runs the pet's speech bubble in two steps: showing records the anchor and message and emits the
 * text, then a fit with the measured size places the window, records its offset from the pet and
 * raises it. From then on the follow function moves the bubble by that offset. Hiding clears both
 * records, which turns fitting and following into no-ops. The cursor passthrough flag is kept
 * apart and put on the window again after it is shown, moved or raised.
 */
#include "window/bubble.hpp"

#include <mutex>

#include "app/app.hpp"
#include "app/update_gate.hpp"
#include "core/json_read.hpp"
#include "core/try.hpp"
#include "window/hide_seek_guard.hpp"
#include "window/pet_pointer_input.hpp"
#include "window/window_cell.hpp"

namespace tovalin {

namespace {

// The offset stays empty from the show until a fit has placed the window; the bubble does not
// follow the pet in that time.
struct BubbleAnchorState {
    PetMenuAnchor anchor;
    std::optional<BubbleOffset> offset;
};

// Three records, each behind its own mutex, each held only to copy a value in or out.
struct BubbleCells {
    std::mutex state_mutex;
    std::optional<BubbleAnchorState> state;
    std::mutex message_mutex;
    std::optional<BubbleMessage> message;
    std::mutex passthrough_mutex;
    bool passthrough = false;
};

BubbleCells& cells(App& app) {
    return window_cell<BubbleCells>(app);
}

}  // namespace

// Accepts either an object with id and text, where other members are ignored, or the array form
// [id, text] of exactly two strings. Empty strings pass.
Result<BubbleMessage> decode_bubble_message(const Json& value) {
    if (value.is_array()) {
        if (value.size() != 2) return fail("invalid length {}, expected 2 strings", value.size());
        if (!value[0].is_string() || !value[1].is_string()) return fail("invalid type: expected a string");
        return BubbleMessage{value[0].get<std::string>(), value[1].get<std::string>()};
    }
    if (!value.is_object()) return fail(json_invalid_type(value, "a map or a sequence of 2 strings").message);
    BubbleMessage m;
    for (auto [key, slot] : {std::pair{"id", &m.id}, std::pair{"text", &m.text}}) {
        auto it = value.find(key);
        if (it == value.end()) return fail("missing field `{}`", key);
        if (!it->is_string()) return fail("invalid type for `{}`: expected a string", key);
        *slot = it->get<std::string>();
    }
    return m;
}

Json bubble_message_json(const BubbleMessage& message) {
    Json j = Json::object();
    j["id"] = message.id;
    j["text"] = message.text;
    return j;
}

// Centres the bubble above r with a gap of 2, or below it when the top would come within 6 of the
// monitor's upper edge. For r at (100, 200) sized 100x100, a 60x40 bubble and a monitor at (0, 0)
// sized 1000x800, x is 120 and y is 158. With r.y at 40, above is -2, so y becomes 40 + 100 + 2 =
// 142.
BubbleFit compute_bubble_fit(const LogicalRect& r, const LogicalRect& m, double width, double height) {
    double x0 = r.x + (r.width - width) / 2;
    double above = r.y - 2 - height;
    // A NaN fails the comparison and goes under.
    double y0 = above >= m.y + 6 ? above : r.y + r.height + 2;
    return {round_px(clamp_low_then_high(x0, m.x + 6, m.x + m.width - width - 6)),
            round_px(clamp_low_then_high(y0, m.y + 6, m.y + m.height - height - 6))};
}

std::optional<BubbleMessage> bubble_message(App& app) {
    auto& c = cells(app);
    std::lock_guard lock(c.message_mutex);
    return c.message;
}

// Empty both when no bubble is recorded and when one is recorded but not yet fitted;
// bubble_state_present tells the two apart.
std::optional<BubbleOffset> bubble_follow_offset(App& app) {
    auto& c = cells(app);
    std::lock_guard lock(c.state_mutex);
    return c.state ? c.state->offset : std::nullopt;
}

bool bubble_state_present(App& app) {
    auto& c = cells(app);
    std::lock_guard lock(c.state_mutex);
    return c.state.has_value();
}

bool bubble_passthrough(App& app) {
    auto& c = cells(app);
    std::lock_guard lock(c.passthrough_mutex);
    return c.passthrough;
}

Status show_pet_bubble(App& app, const PetMenuAnchor& anchor, const BubbleMessage& message) {
    // Both checks come before any record changes, so a refused show leaves an earlier bubble as it
    // was.
    TRY(require_current_version(app));
    TRY(require_window(app, kPetBubbleLabel));
    auto& c = cells(app);
    {
        std::lock_guard lock(c.state_mutex);
        // Dropping the old offset stops a bubble that is already open from following the pet until
        // it is fitted to the new message.
        c.state = BubbleAnchorState{anchor, std::nullopt};
    }
    {
        std::lock_guard lock(c.message_mutex);
        c.message = message;
    }
    set_bubble_cursor_passthrough(app, false);
    app.emit("pet-bubble-message", bubble_message_json(message));
    return {};
}

Status fit_pet_bubble(App& app, double width, double height) {
    auto& c = cells(app);
    PetMenuAnchor anchor;
    {
        std::lock_guard lock(c.state_mutex);
        // With no bubble recorded, a fit succeeds without touching a window.
        if (!c.state) return {};
        // The anchor is copied out so that the mutex is not held across the window calls below.
        anchor = c.state->anchor;
    }
    TRY(require_window(app, kPetLabel));
    TRY(require_window(app, kPetBubbleLabel));
    auto pet_rect = TRY(window_logical_rect(app, kPetLabel));
    auto rect = anchored_rect(pet_rect, anchor);
    auto monitor = TRY(monitor_for_rect(app, kPetLabel, rect));
    auto fit = compute_bubble_fit(rect, monitor, width, height);
    TRY(place_window(app, kPetBubbleLabel, fit.x, fit.y, width, height));
    {
        // A hide that came in while the window was placed wins: the state stays empty.
        std::lock_guard lock(c.state_mutex);
        // The offset runs from the top centre of the pet window, not from the anchored rectangle.
        // A pet window at (100, 200) of width 100 and a fit at (120, 158) give dx -30 and dy -42.
        if (c.state) c.state->offset = BubbleOffset{fit.x - (pet_rect.x + pet_rect.width / 2), fit.y - pet_rect.y};
    }
    show_window_raised(app, kPetBubbleLabel);
    restore_pet_cursor_events(app);
    apply_bubble_cursor_passthrough(app);
    return {};
}

Status hide_pet_bubble_window(App& app) {
    auto& c = cells(app);
    {
        std::lock_guard lock(c.state_mutex);
        c.state.reset();
    }
    {
        std::lock_guard lock(c.message_mutex);
        c.message.reset();
    }
    if (app.windows().exists(kPetLabel)) app.emit("pet-bubble-hidden", nullptr);
    set_bubble_cursor_passthrough(app, false);
    // The result of the hide is kept and returned last, so the pet's cursor events are restored
    // even if hiding fails. A missing bubble window counts as success.
    Status hidden;
    if (app.windows().exists(kPetBubbleLabel)) hidden = app.windows().hide(kPetBubbleLabel);
    restore_pet_cursor_events(app);
    return hidden;
}

void set_bubble_cursor_passthrough(App& app, bool enabled) {
    {
        // The inner scope must end before the apply call, which locks the same non-recursive mutex
        // through bubble_passthrough.
        auto& c = cells(app);
        std::lock_guard lock(c.passthrough_mutex);
        c.passthrough = enabled;
    }
    apply_bubble_cursor_passthrough(app);
}

void apply_bubble_cursor_passthrough(App& app) {
    if (!app.windows().exists(kPetBubbleLabel)) return;
    (void)app.windows().set_ignore_cursor_events(kPetBubbleLabel, bubble_passthrough(app));
}

void restore_pet_cursor_events(App& app) {
    auto guard = hide_seek_lock(app).try_lock();
    if (!guard) return;  // busy (its holder may be this very thread) or poisoned
    // While a session is present, the pet window's pointer input is left alone.
    if (guard->session()) return;
    if (app.windows().exists(kPetLabel)) (void)reapply_pet_pointer_input(app);
}

// Adds the stored offset to the pet's new top centre: with dx -30 and dy -42, a pet at (300, 250)
// of width 100 puts the bubble at (320, 208). The position is not clamped to the monitor here;
// only a fit does that.
void follow_pet_with_bubble(App& app, const LogicalRect& q) {
    auto offset = bubble_follow_offset(app);
    if (!offset) return;
    if (!app.windows().exists(kPetBubbleLabel)) return;
    (void)app.windows().set_position(kPetBubbleLabel,
                                     {round_px(q.x + q.width * 0.5 + offset->dx), round_px(q.y + offset->dy)});
    raise_window_level(app, kPetBubbleLabel);
    apply_bubble_cursor_passthrough(app);
}

void raise_pet_bubble_if_open(App& app) {
    // The message record, not the offset, decides whether a bubble counts as open, so this also
    // acts between a show and its first fit.
    if (!bubble_message(app)) return;
    if (!app.windows().exists(kPetBubbleLabel)) return;
    raise_window_level(app, kPetBubbleLabel);
    apply_bubble_cursor_passthrough(app);
}

}  // namespace tovalin
