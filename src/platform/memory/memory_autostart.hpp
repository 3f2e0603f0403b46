#pragma once
// In-memory launch at login for tests: a flag, and an optional scripted failure.
#include <optional>
#include <string>

#include "platform/autostart.hpp"

namespace tovalin::platform {

class MemoryAutostart : public Autostart {
public:
    bool enabled = false;
    std::optional<std::string> fail_with;
    int calls = 0;

    Status enable() override { return set(true); }
    Status disable() override { return set(false); }
    bool is_enabled() const override { return enabled; }

private:
    Status set(bool on) {
        ++calls;
        if (fail_with) return fail(*fail_with);
        enabled = on;
        return {};
    }
};

}  // namespace tovalin::platform
