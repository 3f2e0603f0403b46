#pragma once
// Erasing all application data: offered by developer builds only, refused by this build.
#include "app/commands.hpp"

namespace tovalin {

inline constexpr const char* kClearAllDataRefusal = "Clear all data is only available in developer builds.";

// The body of `clear_all_app_data`: always the refusal, touching nothing.
CommandResult clear_all_app_data();

}  // namespace tovalin
