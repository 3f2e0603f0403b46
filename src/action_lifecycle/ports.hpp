#pragma once
// What the action runtime needs from subsystems above it, as small interfaces the application
// provides at set-up: the account state (signed in, role, generation, bearer token), the
// adopted-pet check and the clocks (tests drive them by hand); and the ports that start the
// generation and processing jobs and the poller.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/time.hpp"

namespace tovalin {

class App;
struct ActionJob;

// The part of the account state the action runtime looks at. `signed_in` is true only in the
// verified signed-in state (not while a saved session waits for verification).
struct ActionAccountView {
    bool signed_in = false;
    std::optional<std::string> role;
};

class ActionAccountPort {
public:
    virtual ~ActionAccountPort() = default;
    // A copy of the current account state; never fails. May be called with the runtime lock held.
    virtual ActionAccountView auth_snapshot() const = 0;
    // The account session's generation: a reply that started under another one is late.
    virtual std::uint64_t account_generation() const = 0;
    // The bearer token of account requests; nothing while signed out.
    virtual std::optional<std::string> bearer_token() const = 0;
};

class AdoptedPetPort {
public:
    virtual ~AdoptedPetPort() = default;
    // Success when the trimmed id names a pet of the local `pet` table; else the refusal text.
    virtual Status require_adopted_pet(std::string_view pet_id) const = 0;
};

// Start the jobs a dispatch pass moved into an active set, one port per pool: called after the
// pass has released its locks, once per job.
class GenerationJobs {
public:
    virtual ~GenerationJobs() = default;
    virtual void start(App& app, ActionJob job) = 0;
};
class ProcessingJobs {
public:
    virtual ~ProcessingJobs() = default;
    virtual void start(App& app, ActionJob job) = 0;
};

// Starts the poller of the cloud tasks, once, at set-up.
class ActionPoller {
public:
    virtual ~ActionPoller() = default;
    virtual void start(App& app) = 0;
};

struct ActionClocks {
    std::function<std::int64_t()> wall_ms;  // milliseconds since the Unix epoch
    MonotonicClock steady;                  // stage timing
};

struct ActionLifecyclePorts {
    std::shared_ptr<const ActionAccountPort> account;
    std::shared_ptr<const AdoptedPetPort> adopted_pet;
    ActionClocks clocks;  // empty members: the system clocks
    // How long the poller waits after a pass that found pending tasks.
    std::chrono::milliseconds poll_interval{4000};
};

// Registers the ports once (first registration wins). A port left empty, or looking them up
// before they are registered, is a broken invariant.
void provide_action_lifecycle_ports(App& app, ActionLifecyclePorts ports);
const ActionLifecyclePorts& action_lifecycle_ports(const App& app);

// Generation may run 8 at once for a signed-in user whose role is exactly "admin", else 1.
bool is_admin_account(const ActionAccountView& account);
std::size_t generation_limit(const ActionAccountView& account);
inline constexpr std::size_t kProcessingLimit = 1;

std::int64_t action_wall_ms(const App& app);
std::chrono::steady_clock::time_point action_steady_now(const App& app);

}  // namespace tovalin
