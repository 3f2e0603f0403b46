#pragma once
// The window side of hide-and-seek: clearing the satellites and announcing the game, stretching
// the pet window over its monitor's work area (click-through) for the game, and putting it back.
// And the playback relay: a page asks the pet page to play a clip for the current selection.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "window/geometry.hpp"

namespace tovalin {

class App;

struct HideSeekViewport {
    LogicalRect viewport;
    LogicalRect original;
};
Json hide_seek_viewport_json(const HideSeekViewport& reply);

// Main thread, each of them.
Status begin_hide_seek(App& app);
Result<HideSeekViewport> enter_hide_seek(App& app, std::string_view label, const std::string& session_id,
                                         const std::string& pet_id, std::uint64_t revision);
Status exit_hide_seek(App& app, std::string_view label, const std::string& session_id);

Status play_pet_action(App& app, std::string_view clip_key, std::string_view pet_id, std::uint64_t revision);

}  // namespace tovalin
