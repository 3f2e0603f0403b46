#pragma once
// Assembles the application the same way for run() and for every test: ports and event
// subscribers (wiring.cpp), the command bodies, and the dispatcher as the shell's handler.
#include <filesystem>
#include <functional>

#include "core/result.hpp"

namespace tovalin {

class App;

// The running program as run() knows it: the executable an update replaces and the restart into
// the installed one (returns only on failure). Tests leave both empty: the executable is then
// unknown and no restart is available.
struct ProgramProcess {
    std::filesystem::path executable;
    std::function<Status(const std::filesystem::path& installed)> restart;
};

struct AssembleOptions {
    // Registers every command body the subsystems declare (tests that register their own
    // bodies leave it off).
    bool commands = true;
    ProgramProcess process;
};

void assemble_app(App& app, AssembleOptions options = {});

}  // namespace tovalin
