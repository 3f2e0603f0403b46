#pragma once
// The real shell on GTK3 + WebKitGTK 4.1 (X11): one window and webview per configured window,
// all views related to the first so they share one web process, pages served from the
// compiled-in asset table under our own scheme, and the command bridge.
#include <functional>
#include <memory>

#include "platform/shell.hpp"

namespace tovalin::platform {

struct GtkShellOptions {
    bool automation = false;  // started by WebKitWebDriver
    bool dev_server = false;  // development build: pages from the dev server
};

class GtkShell : public Shell {
public:
    GtkShell(ShellConfig config, GtkShellOptions options);
    ~GtkShell() override;

    // Registers the single instance. False when another process already runs: the reopen
    // request has then been sent to it and this process should exit.
    bool register_instance();
    // Gives up the single-instance bus name and waits for the bus's answer, so a process that
    // takes over (a restart into a new version) finds it free. Main thread only.
    Status release_instance();
    // Takes the released name back (the restart did not happen), so a later launch reaches this
    // process again. Main thread only.
    Status reclaim_instance();
    // Runs the event loop: `setup` once when it is ready, `on_reopen` on every later launch.
    // A failing `setup` is fatal, shown in a start-up failure dialog before the process ends.
    // Returns the exit code given to exit().
    int run(std::function<Status()> setup, std::function<void()> on_reopen);
    // Shows why the program cannot start in a native message dialog (the product's icon and
    // name) and waits until it is closed; without a display it returns at once.
    void show_startup_failure(std::string_view text);

    void post(std::function<void()> fn) override;
    bool on_main_thread() const override;
    bool loop_ended() const override;
    void exit(int code) override;
    Status create_window(const WindowConfig& config) override;
    WindowSystem& windows() override;
    void emit(std::string_view event, const Json& payload) override;
    void emit_to(std::string_view label, std::string_view event, const Json& payload) override;
    void set_invoke_handler(InvokeHandler handler) override;

    // Runs an async function body in a window's page and hands back the JSON of what it
    // returns (promises are awaited). Main thread only; used by integration checks.
    void call_page_function(std::string_view label, std::string_view body, std::function<void(Result<Json>)> done);
    // Writes what the window's page shows as a PNG file; `done` gets the outcome.
    void save_snapshot(std::string_view label, std::string path, std::function<void(Status)> done);
    // Sends the window manager's close request to a window, as its close button would.
    Status request_close(std::string_view label);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tovalin::platform
