#pragma once
// The account session as the pet library sees it (its LibrarySessionPort). Before the session
// is set up it answers as signed out.
#include <memory>

#include "action_lifecycle/ports.hpp"
#include "pet_library/session_port.hpp"

namespace tovalin {

class App;

std::unique_ptr<LibrarySessionPort> make_library_session(App& app);
// The account as the action runtime sees it: signed in (a confirmed session), the role, the
// account generation and the bearer token.
std::shared_ptr<ActionAccountPort> make_action_account(App& app);

}  // namespace tovalin
