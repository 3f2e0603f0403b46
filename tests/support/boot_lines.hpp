#pragma once
// The "[boot] " lines of a start with nothing stored and no one signed in, in their order: the
// in-process boot and the real program write the same ones.
#include <string>
#include <vector>

namespace tovalin::testing {

inline const std::vector<std::string> kFirstStartBootLines{
    "start_boot_once spawning pipeline",
    "boot pipeline begin",
    "boot hydrate public disk hydrated=false",
    "boot startup network begin",
    "boot startup network finished",
    "present_main_ui show settings window",
    "boot pipeline ready",
};

}  // namespace tovalin::testing
