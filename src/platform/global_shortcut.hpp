#pragma once
// System-wide keyboard shortcuts: a handler runs on the main thread for each press and release
// of a registered combination, whichever application has the focus.
#include <functional>
#include <memory>

#include "core/result.hpp"
#include "platform/accelerator.hpp"

namespace tovalin::platform {

class GlobalShortcuts {
public:
    virtual ~GlobalShortcuts() = default;
    // Main thread. Fails with a text when the combination cannot be taken (held by another
    // client, or a key the keyboard lacks).
    virtual Status register_shortcut(const Accelerator& accelerator, std::function<void(bool pressed)> handler) = 0;
    virtual Status unregister_shortcut(const Accelerator& accelerator) = 0;
};

// Key grabs on the root window over GDK's own X connection; presses are read in a filter on
// the root window.
std::unique_ptr<GlobalShortcuts> make_x11_global_shortcuts();

}  // namespace tovalin::platform
