#pragma once
// The pet's menu window: its anchor inside the pet window (shared with the bubble and the
// scale panel), the remembered last anchor, the menu's size and side, and its commands.
#include <cstdint>
#include <mutex>
#include <optional>

#include "core/json.hpp"
#include "core/result.hpp"
#include "window/geometry.hpp"

namespace tovalin {

class App;

struct PetMenuAnchor {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    // Only a rectangle with area places anything; NaN is not greater than zero.
    bool usable() const { return width > 0 && height > 0; }
    bool operator==(const PetMenuAnchor&) const = default;
};

// A JSON object with the four keys (others ignored) or an array of exactly four numbers.
// The error is the reason, for the bridge's argument-error text.
Result<PetMenuAnchor> decode_pet_menu_anchor(const Json& value);

// The anchor placed on the pet window where it stands: the whole pet window unless the
// anchor is present and usable.
LogicalRect anchored_rect(const LogicalRect& pet, const std::optional<PetMenuAnchor>& anchor);

inline constexpr double kPetMenuWidth = 448;
double pet_menu_height(std::uint32_t action_count, bool hide_seek_visible);

struct MenuPlacement {
    double x = 0, y = 0, width = 0, height = 0;
    bool submenu_on_left = false;
};
MenuPlacement compute_pet_menu_placement(const LogicalRect& rect, const LogicalRect& monitor,
                                         std::uint32_t action_count, bool hide_seek_visible);

// The last anchor given to show_pet_menu; nothing before the first.
std::optional<PetMenuAnchor> last_menu_anchor(App& app);

// Sizes and moves the menu window against `rect`; gives submenuOnLeft.
Result<bool> place_pet_menu(App& app, const LogicalRect& rect, std::uint32_t action_count, bool hide_seek_visible);
Status show_pet_menu(App& app, const PetMenuAnchor& anchor, std::optional<std::uint32_t> action_count);
Status resize_pet_menu(App& app, std::uint32_t action_count, bool hide_seek_visible);
Status reveal_pet_menu(App& app);
// A missing menu window counts as success.
Status hide_pet_menu_window(App& app);
Status set_pet_menu_cursor_passthrough(App& app, bool enabled);

}  // namespace tovalin
