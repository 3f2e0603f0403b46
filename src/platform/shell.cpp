#include "platform/shell.hpp"

namespace tovalin::platform {

std::string acl_refusal_text(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

bool route_invocation(Invocation&& inv, const InvokeHandler& handler, const std::function<bool(Invocation&)>& plugin,
                      const PluginGate& plugin_allowed) {
    if (inv.command.starts_with("plugin:")) {
        if (plugin_allowed && !plugin_allowed(inv.command, inv.window_label, true)) {
            inv.resolver(false, Json(acl_refusal_text(inv.command)));
            return true;
        }
        if (plugin(inv)) return true;
        inv.resolver(false, Json("plugin command " + inv.command + " is not available"));
        return false;
    }
    std::string name = inv.command;
    auto resolver = inv.resolver;
    bool handled = handler && handler(std::move(inv));
    if (!handled) resolver(false, Json("Command " + name + " not found"));
    return handled;
}

}  // namespace tovalin::platform
