#pragma once
// Whether the pet window is on screen: the user's wish (`petVisible`), the reveal once a frame
// for the current selection is drawn, hiding the pet and its satellites, and
// "pet-user-visibility-changed". Everything here runs on the main thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tovalin {

class App;

// The wish; true when the preferences cannot be read.
bool pet_visible_wish(App& app);
// The pet window has been shown by a reveal and not hidden since.
bool pet_revealed(App& app);

// Hides the window when it is the pet window.
Status hide_pet_window_now(App& app, std::string_view label);
// The menu, scale panel and bubble (failures ignored), then the pet window.
Status hide_pet_windows(App& app);
// Shows the pet window when the user wants it and a frame is ready; whether it is visible.
Result<bool> reveal_pet_window_once(App& app, std::string_view label);
Result<bool> request_pet_reveal(App& app, std::string_view label);
Status store_and_apply_pet_visibility(App& app, bool visible);
void emit_pet_user_visibility_changed(App& app, bool visible);

// Commands.
Result<bool> reveal_pet_window(App& app, std::string_view label, const std::string& pet_id, std::uint64_t revision);
Status hide_pet_window(App& app, std::string_view label, const std::optional<std::string>& pet_id,
                       std::optional<std::uint64_t> revision);
Result<bool> toggle_pet_visible(App& app);

}  // namespace tovalin
