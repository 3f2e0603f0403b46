#pragma once
// Fakes of the ports that tests put in place of the production wiring's providers.
#include <string>
#include <vector>

#include "preferences/screenshot_shortcut.hpp"
#include "tray/pet_visibility.hpp"
#include "window/update_gate.hpp"

namespace tovalin::testing {

class FixedUpdateGate : public UpdateGate {
public:
    explicit FixedUpdateGate(bool required) : required(required) {}
    bool update_required() const override { return required; }
    bool required;
};

// Records each accelerator; answers with `fail_with` when it is set.
class RecordingScreenshotShortcut : public ScreenshotShortcut {
public:
    Status register_accelerator(std::string_view accelerator) override {
        accelerators.emplace_back(accelerator);
        if (!fail_with.empty()) return fail(fail_with);
        return {};
    }
    std::vector<std::string> accelerators;
    std::string fail_with;
};

}  // namespace tovalin::testing
