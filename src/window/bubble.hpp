#pragma once
// The speech bubble window: its message slot, its anchor and follow offset, its own cursor
// pass-through flag, the fit above or under the anchor, and following the pet as it moves.
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "window/geometry.hpp"
#include "window/pet_menu.hpp"

namespace tovalin {

class App;

struct BubbleMessage {
    std::string id;
    std::string text;
    bool operator==(const BubbleMessage&) const = default;
};

// A JSON object with both keys as strings (others ignored) or an array of exactly two strings.
Result<BubbleMessage> decode_bubble_message(const Json& value);
Json bubble_message_json(const BubbleMessage& message);

struct BubbleOffset {
    double dx = 0, dy = 0;  // from the pet window's top-centre point
    bool operator==(const BubbleOffset&) const = default;
};

struct BubbleFit {
    double x = 0, y = 0;
};
// Centred over the anchor rect, above it when there is room, else under it.
BubbleFit compute_bubble_fit(const LogicalRect& rect, const LogicalRect& monitor, double width, double height);

// Readings of the three records (for the commands and for tests).
std::optional<BubbleMessage> bubble_message(App& app);
std::optional<BubbleOffset> bubble_follow_offset(App& app);
bool bubble_state_present(App& app);
bool bubble_passthrough(App& app);

Status show_pet_bubble(App& app, const PetMenuAnchor& anchor, const BubbleMessage& message);
Status fit_pet_bubble(App& app, double width, double height);
Status hide_pet_bubble_window(App& app);
void set_bubble_cursor_passthrough(App& app, bool enabled);
void apply_bubble_cursor_passthrough(App& app);
// Gives the pet window back the pointer input its page asked for (all of it before the page has
// asked anything) unless a hide-and-seek game holds it.
void restore_pet_cursor_events(App& app);
void follow_pet_with_bubble(App& app, const LogicalRect& pet_rect);
void raise_pet_bubble_if_open(App& app);

}  // namespace tovalin
