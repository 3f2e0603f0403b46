#pragma once
// The boot pipeline: from the moment the windows exist to a presented control panel and pages
// that know the library and the account. It runs once per process as a detached task: local
// restore (cached pet lists, saved sign-in, pet selection), the start-up network stage, a floor
// of 750 ms before anything is shown, the library, the control panel, then the start-up
// snapshot, stored and announced with "startup-ready".
#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>

#include "core/result.hpp"
#include "core/time.hpp"
#include "program/startup_network.hpp"

namespace tovalin {

class App;

struct BootOptions {
    StartupNetworkBounds network;
    std::chrono::milliseconds floor{750};
    // The monotonic clock and the sleep of the floor; tests pass a manual clock.
    MonotonicClock clock;
    std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep;
};

// How long the pipeline still waits before presenting, `elapsed` after it began (the whole
// floor when the clock went backwards).
std::chrono::milliseconds boot_floor_wait(std::chrono::steady_clock::duration elapsed,
                                          std::chrono::milliseconds floor = std::chrono::milliseconds(750));

// Moves the boot phase from idle to loading and spawns the pipeline; a later call only logs
// that it was skipped. Main thread.
void start_boot_once(App& app, BootOptions options = {});
asio::awaitable<void> run_boot_pipeline(App& app, BootOptions options);
// Shows the control panel unless the phase is ready already, and moves the phase to ready.
asio::awaitable<Status> present_main_ui(App& app);

}  // namespace tovalin
