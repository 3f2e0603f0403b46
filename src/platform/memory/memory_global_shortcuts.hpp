#pragma once
// In-memory global shortcuts for tests: a registration table, combinations that "another
// client" holds, and presses the test sends.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/global_shortcut.hpp"

namespace tovalin::platform {

class MemoryGlobalShortcuts : public GlobalShortcuts {
public:
    Status register_shortcut(const Accelerator& accelerator, std::function<void(bool)> handler) override {
        auto text = accelerator_text(accelerator);
        if (taken.contains(text)) return fail("{} is already taken by another application", text);
        if (registered.contains(text)) return fail("{} is already registered", text);
        registered[text] = std::move(handler);
        return {};
    }
    Status unregister_shortcut(const Accelerator& accelerator) override {
        auto text = accelerator_text(accelerator);
        if (unregister_failure) return fail(*unregister_failure);
        if (!registered.erase(text)) return fail("{} is not registered", text);
        return {};
    }
    // Runs the handler of the combination as the desktop would; false when none is registered.
    bool send(const std::string& text, bool pressed) {
        auto it = registered.find(text);
        if (it == registered.end()) return false;
        it->second(pressed);
        return true;
    }

    std::map<std::string, std::function<void(bool)>> registered;
    std::set<std::string> taken;
    std::optional<std::string> unregister_failure;
};

}  // namespace tovalin::platform
