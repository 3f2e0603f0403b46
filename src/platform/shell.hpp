#pragma once
// The application shell: the windows with their webviews, the command bridge from pages to
// native code, events from native code to pages, and the main-thread event loop.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/config.hpp"
#include "platform/window_system.hpp"

namespace tovalin::platform {

// One command call from a page. The resolver answers it exactly once, from any thread.
struct Invocation {
    std::string command;
    Json args = Json::object();
    bool bytes_payload = false;
    std::string window_label;   // the window the call came from
    std::string webview_label;  // the label of the page inside it
    std::function<void(bool ok, Json value)> resolver;
};

// The handler of application commands: true when the name is a command (the invocation has
// been or will be answered), false when it is not (the shell answers "Command {} not found").
using InvokeHandler = std::function<bool(Invocation&&)>;

// Routes one page call as every shell does: a plug-in command goes through the permission
// table to `plugin` (false: "Command {} not found"), any other name to `handler`
// ("Command {} not found" when it is not a command). True when the name was handled.
// An empty gate allows every plug-in command.
bool route_invocation(Invocation&& invocation, const InvokeHandler& handler,
                      const std::function<bool(Invocation&)>& plugin, const PluginGate& plugin_allowed);

// "Command {} not allowed by ACL"
std::string acl_refusal_text(std::string_view key);

// The largest command message a page may send (a 4K screenshot as a data URL fits).
inline constexpr std::size_t kMaxCommandMessageBytes = 64 * 1024 * 1024;

// Checks one command message's text before it is read: its size, then its nesting (refused
// before anything recursive touches it).
Status check_command_message(std::string_view text);

class Shell {
public:
    virtual ~Shell() = default;

    // Runs `fn` on the main thread. Dropped once the event loop has ended.
    virtual void post(std::function<void()> fn) = 0;
    virtual bool on_main_thread() const = 0;
    virtual bool loop_ended() const = 0;
    // Asks the event loop to end with this exit code.
    virtual void exit(int code) = 0;

    virtual Status create_window(const WindowConfig& config) = 0;
    virtual WindowSystem& windows() = 0;

    // Events never wait: they are queued for the pages.
    virtual void emit(std::string_view event, const Json& payload) = 0;
    virtual void emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;

    virtual void set_invoke_handler(InvokeHandler handler) = 0;
};

}  // namespace tovalin::platform
