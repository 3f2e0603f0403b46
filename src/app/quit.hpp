#pragma once
// The quit sequence: the request that asks the pet page to leave, and the exit.
#include <chrono>

#include "core/result.hpp"

namespace tovalin {

class App;

// How long a quit request waits for the pet page's finish_pet_exit before exiting anyway.
inline constexpr std::chrono::milliseconds kPetExitGrace{3000};

// Asks the pet page to leave ("pet-exit-request"). The process exits with code 0 once the
// page calls finish_pet_exit, at once when there is no "pet" window, and after `grace` when
// the page does not answer. Main thread.
Status request_app_quit(App& app, std::chrono::milliseconds grace = kPetExitGrace);

// Ends the event loop with code 0; ends the process at once when the loop no longer runs.
void exit_app(App& app);

// "pet-exit-request" (payload null) to every window.
Status emit_pet_exit_request(App& app);

}  // namespace tovalin
