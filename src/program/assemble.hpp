#pragma once
// Assembles the application the same way for run() and for every test: ports and event
// subscribers (wiring.cpp), the command bodies, and the dispatcher as the shell's handler.
namespace tovalin {

class App;

struct AssembleOptions {
    // Registers every command body the subsystems declare (tests that register their own
    // bodies leave it off).
    bool commands = true;
};

void assemble_app(App& app, AssembleOptions options = {});

}  // namespace tovalin
