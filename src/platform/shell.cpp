/*
 * Checks a page's command message and routes the decoded call to the plug-in function or the
 * application handler, answering refused and unknown commands itself.
 */
#include "platform/shell.hpp"

#include "core/json_read.hpp"
#include "core/log.hpp"

namespace tovalin::platform {

std::string acl_refusal_text(std::string_view key) {
    return "Command " + body_preview(key) + " not allowed by ACL";
}

Status check_command_message(std::string_view text) {
    if (text.size() > kMaxCommandMessageBytes)
        return fail("command message too large: {} bytes (at most {})", text.size(), kMaxCommandMessageBytes);
    // Runs after the size check, so the scan covers at most 64 MiB.
    if (auto depth = check_json_depth(text); !depth) return fail("malformed command message: {}", depth.error());
    return {};
}

bool route_invocation(Invocation&& inv, const InvokeHandler& handler, const std::function<bool(Invocation&)>& plugin,
                      const PluginGate& plugin_allowed) {
    if (inv.command.starts_with("plugin:")) {
        if (plugin_allowed && !plugin_allowed(inv.command, inv.window_label, true)) {
            inv.resolver(false, Json(acl_refusal_text(inv.command)));
            // A refusal counts as handled, while an unknown plug-in command returns false; the
            // resolver has been called in both cases, so the caller must not answer again.
            return true;
        }
        if (plugin(inv)) return true;
        // A granted command this shell lacks is answered as an unknown one.
        inv.resolver(false, Json("Command " + body_preview(inv.command) + " not found"));
        return false;
    }
    std::string name = body_preview(inv.command);
    // Name and resolver are copied before the move, because the reply below cannot rely on a
    // moved-from `inv`.
    auto resolver = inv.resolver;
    bool handled = handler && handler(std::move(inv));
    if (!handled) resolver(false, Json("Command " + name + " not found"));
    return handled;
}

}  // namespace tovalin::platform
