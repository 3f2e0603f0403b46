/*
 * Keeps the ports in the app's state, where the runtime's account, clock and limit lookups find
 * them. They must be provided before the first lookup.
 */
#include "action_lifecycle/ports.hpp"

#include <fmt/format.h>

#include "action_lifecycle/dispatch.hpp"
#include "app/app.hpp"
#include "core/log.hpp"
#include "core/panic.hpp"
#include "core/time.hpp"

namespace tovalin {

void provide_action_lifecycle_ports(App& app, ActionLifecyclePorts ports) {
    if (!ports.account) fatal("action runtime port is not provided: ActionAccountPort");
    if (!ports.adopted_pet) fatal("action runtime port is not provided: AdoptedPetPort");
    // Each clock is filled in on its own, so a test may replace one and keep the system's other.
    if (!ports.clocks.wall_ms) ports.clocks.wall_ms = [] { return now_ms(); };
    if (!ports.clocks.steady) ports.clocks.steady = [] { return std::chrono::steady_clock::now(); };
    app.manage(std::make_unique<ActionLifecyclePorts>(std::move(ports)));
}

const ActionLifecyclePorts& action_lifecycle_ports(const App& app) {
    return app.state<ActionLifecyclePorts>();
}

// The role must match exactly: "Admin", a missing role or a signed-out account gives false, and so
// a generation limit of 1.
bool is_admin_account(const ActionAccountView& account) {
    return account.signed_in && account.role && *account.role == "admin";
}

std::size_t generation_limit(const ActionAccountView& account) {
    return is_admin_account(account) ? 8 : 1;
}

std::int64_t action_wall_ms(const App& app) {
    return action_lifecycle_ports(app).clocks.wall_ms();
}

std::chrono::steady_clock::time_point action_steady_now(const App& app) {
    return action_lifecycle_ports(app).clocks.steady();
}

}  // namespace tovalin
