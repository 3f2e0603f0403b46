#pragma once
// The one place where subsystems meet: every port is provided here, and the subscribers of
// the application's events are connected here.
#include <string>
#include <vector>

#include "action_lifecycle/ports.hpp"
#include "core/result.hpp"
#include "program/assemble.hpp"

namespace tovalin {

class App;

// Provides every port (a real provider, or a named placeholder until its owner lands) and
// subscribes the event handlers. Placeholders are logged once.
void wire_app(App& app, ProgramProcess process = {});

// The ports of the action runtime, given to it when set-up registers it.
ActionLifecyclePorts production_action_ports(App& app);

struct PortState {
    std::string port;
    bool provided = false;
    std::string placeholder;  // the null object's name; empty for a real provider
};

// Every port the application reads, and what provides it.
std::vector<PortState> port_states(const App& app);
// Fails with "port {} is not provided" for the first port nobody provided.
Status check_ports(const App& app);

// A null object that stands in for a port whose owner has not landed yet.
class Placeholder {
public:
    virtual ~Placeholder() = default;
    virtual const char* placeholder_name() const = 0;
};

}  // namespace tovalin
