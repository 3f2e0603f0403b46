#pragma once
// The start-up network stage: with a saved sign-in token, the session check against the web API
// under its own limit and the stage's wall clock; reports what happened for the start-up
// snapshot. Without a token it sends nothing.
#include <asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "program/startup_snapshot.hpp"

namespace tovalin {

class App;

struct StartupNetworkBounds {
    std::chrono::milliseconds wall_clock{std::chrono::seconds(10)};
    std::chrono::milliseconds session_limit{std::chrono::seconds(10)};
};

struct StartupNetworkOutcome {
    std::vector<StartupNetworkTask> tasks;
    std::optional<std::string> pet_list_error;
    bool pet_list_ok = false;
    bool credits_prefetched = false;
    StartupSessionStatus session_status = StartupSessionStatus::signed_out;
};

// What one wake-up of the stage decides. The task list gets its chance first: a check that
// finished, or one cut off by its own limit, ends the list normally even when the wall clock
// ran out in the same wake-up.
enum class StartupNetworkWake { waiting, session_finished, session_timed_out, wall_clock_exceeded };
StartupNetworkWake startup_network_wake(bool session_finished, bool session_limit_passed, bool wall_clock_passed);

// "10" for 10 s, "0.2" for 200 ms: the bounds as the reports name them.
std::string bound_seconds_text(std::chrono::milliseconds bound);

// Never fails: limits and network failures become report fields and account states.
asio::awaitable<StartupNetworkOutcome> run_startup_network(App& app, StartupNetworkBounds bounds = {});

}  // namespace tovalin
