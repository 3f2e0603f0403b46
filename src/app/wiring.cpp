#include "app/wiring.hpp"

#include <atomic>
#include <functional>

#include "action_lifecycle/clip_runtime.hpp"
#include "app/app.hpp"
#include "core/log.hpp"
#include "local_clips/runtime_port.hpp"
#include "preferences/screenshot_shortcut.hpp"
#include "tray/pet_visibility.hpp"
#include "tray/tray.hpp"
#include "window/update_gate.hpp"

namespace tovalin {

namespace {

// FIXME: the application updates provide the real gate; until then no update is required.
class NullUpdateGate final : public UpdateGate, public Placeholder {
public:
    bool update_required() const override { return false; }
    const char* placeholder_name() const override { return "NullUpdateGate"; }
};

// FIXME: the screen capture provides the real shortcut; until then there is none to register.
class NullScreenshotShortcut final : public ScreenshotShortcut, public Placeholder {
public:
    Status register_accelerator(std::string_view) override { return {}; }
    const char* placeholder_name() const override { return "NullScreenshotShortcut"; }
};

// FIXME: the pet on the desktop provides the real visibility; until then the tray's item
// reports that it cannot hide or show the pet.
class NullPetVisibility final : public PetVisibility, public Placeholder {
public:
    Status store_and_apply(bool) override { return fail(std::string(kPetVisibilityUnavailableText)); }
    Status request_reveal() override { return fail(std::string(kPetVisibilityUnavailableText)); }
    const char* placeholder_name() const override { return "NullPetVisibility"; }
};

struct PortEntry {
    const char* name;
    std::function<bool(const App&)> provided;
    std::function<const Placeholder*(const App&)> placeholder;
};

template <class P>
PortEntry entry(const char* name) {
    return {name, [](const App& app) { return app.has_port<P>(); },
            [](const App& app) -> const Placeholder* {
                return app.has_port<P>() ? dynamic_cast<const Placeholder*>(&app.port<P>()) : nullptr;
            }};
}

const std::vector<PortEntry>& ports() {
    static const std::vector<PortEntry> list = {
        entry<UpdateGate>("UpdateGate"),
        entry<ScreenshotShortcut>("ScreenshotShortcut"),
        entry<PetVisibility>("PetVisibility"),
        entry<ClipRuntimePort>("ClipRuntimePort"),
    };
    return list;
}

}  // namespace

ActionLifecyclePorts production_action_ports(App&) {
    ActionLifecyclePorts ports;
    // FIXME: the account session provides the account view, the pet selection services the
    // adopted-pet check, and the cloud half the job starters; until then the placeholders
    // answer signed out and any non-blank id, and drained jobs stay active.
    ports.account = std::make_shared<NullActionAccountPort>();
    ports.adopted_pet = std::make_shared<NullAdoptedPetPort>();
    return ports;
}

void wire_app(App& app) {
    app.provide<UpdateGate>(std::make_unique<NullUpdateGate>());
    app.provide<ScreenshotShortcut>(std::make_unique<NullScreenshotShortcut>());
    app.provide<PetVisibility>(std::make_unique<NullPetVisibility>());
    app.provide<ClipRuntimePort>(std::make_unique<ActionClipRuntime>(app));

    subscribe_tray(app);

    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) {
        for (const auto& state : port_states(app))
            if (!state.placeholder.empty())
                debug_log("[tovalin] ", "port " + state.port + " has a placeholder: " + state.placeholder);
    }
}

std::vector<PortState> port_states(const App& app) {
    std::vector<PortState> out;
    for (const auto& port : ports()) {
        PortState state{port.name, port.provided(app), {}};
        if (const auto* placeholder = port.placeholder(app)) state.placeholder = placeholder->placeholder_name();
        out.push_back(std::move(state));
    }
    return out;
}

Status check_ports(const App& app) {
    for (const auto& state : port_states(app))
        if (!state.provided) return fail("port {} is not provided", state.port);
    return {};
}

}  // namespace tovalin
