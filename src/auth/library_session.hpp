#pragma once
// The account session as the pet library sees it (its LibrarySessionPort). Before the session
// is set up it answers as signed out.
#include <memory>

#include "pet_library/session_port.hpp"

namespace tovalin {

class App;

std::shared_ptr<LibrarySessionPort> make_library_session(App& app);

}  // namespace tovalin
