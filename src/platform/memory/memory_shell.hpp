#pragma once
// In-memory shell and window system for tests: windows are records, events are recorded, and
// posted work runs when the test drains the queue (or at once on the owning thread).
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/shell.hpp"

namespace tovalin::platform {

struct MemoryWindow {
    std::string label;
    std::string route;
    std::string title;
    Rect frame;  // logical
    bool visible = false;
    bool focused = false;
    bool always_on_top = false;
    bool ignore_cursor = false;
    // Set by set_cursor_region, cleared by set_ignore_cursor_events.
    std::optional<std::vector<Rect>> cursor_region;
    bool shadow = true;
    Rgba background;
    Rgba page_background;
    int raise_count = 0;
    bool minimized = false;
    bool resizable = true;
    bool maximizable = true;
    std::optional<Size> min_size, max_size;
    // Overrides the first monitor's scale as the window's scale factor.
    std::optional<double> scale;
    std::uint64_t native_id = 0;
};

class MemoryWindowSystem : public WindowSystem {
public:
    std::map<std::string, MemoryWindow, std::less<>> windows;
    std::vector<Monitor> monitor_list{{"primary", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0}};
    Point cursor{};
    // Index into monitor_list of the primary monitor; nothing: the shell reports none.
    std::optional<std::size_t> primary_index = 0;
    // Operations the shell refuses, as "operation label" (e.g. "set_size pet"), with the text.
    std::map<std::string, std::string, std::less<>> refusals;
    // Operations from any other thread end the process, as they would break a real shell.
    std::thread::id main_thread = std::this_thread::get_id();

    bool exists(std::string_view label) const override;
    std::vector<std::string> labels() const override;
    Status show(std::string_view label) override;
    Status hide(std::string_view label) override;
    Status focus(std::string_view label) override;
    Result<bool> is_visible(std::string_view label) const override;
    Result<bool> is_focused(std::string_view label) const override;
    Status set_title(std::string_view label, std::string_view title) override;
    Result<std::string> title(std::string_view label) const override;
    Result<Point> position(std::string_view label) const override;
    Status set_position(std::string_view label, Point logical) override;
    Result<Size> size(std::string_view label) const override;
    Status set_size(std::string_view label, Size logical) override;
    Status center(std::string_view label) override;
    Result<double> scale_factor(std::string_view label) const override;
    Result<Rect> outer_frame_physical(std::string_view label) const override;
    Status unminimize(std::string_view label) override;
    Status set_resizable(std::string_view label, bool resizable) override;
    Status set_maximizable(std::string_view label, bool maximizable) override;
    Status set_min_size(std::string_view label, Size logical) override;
    Status set_max_size(std::string_view label, Size logical) override;
    Status set_always_on_top(std::string_view label, bool on_top) override;
    Status raise(std::string_view label) override;
    Status set_ignore_cursor_events(std::string_view label, bool ignore) override;
    Status set_cursor_region(std::string_view label, std::span<const Rect> rects) override;
    Status set_background(std::string_view label, Rgba colour) override;
    Status set_page_background(std::string_view label, Rgba colour) override;
    Status set_shadow(std::string_view label, bool shadow) override;
    std::vector<Monitor> monitors() const override;
    Result<std::optional<Monitor>> current_monitor(std::string_view label) const override;
    Result<std::optional<Monitor>> primary_monitor() const override;
    Result<Point> cursor_position() const override;
    Result<std::uint64_t> native_window_id(std::string_view label) const override;

    MemoryWindow* find(std::string_view label);
    const MemoryWindow* find(std::string_view label) const;

private:
    Status refused(std::string_view operation, std::string_view label) const;
    double window_scale(const MemoryWindow& w) const;
};

struct RecordedEvent {
    std::string target;  // empty: every window
    std::string name;
    Json payload;
};

class MemoryShell : public Shell {
public:
    MemoryShell();

    void post(std::function<void()> fn) override;
    bool on_main_thread() const override { return std::this_thread::get_id() == m_main; }
    bool loop_ended() const override;
    void exit(int code) override;
    Status create_window(const WindowConfig& config) override;
    WindowSystem& windows() override { return window_system; }
    void emit(std::string_view event, const Json& payload) override;
    void emit_to(std::string_view label, std::string_view event, const Json& payload) override;
    void set_invoke_handler(InvokeHandler handler) override { m_handler = std::move(handler); }
    // Which plug-in commands pages may call; empty: all of them.
    PluginGate plugin_allowed;

    // Test side: runs queued main-thread work; waits up to `timeout_ms` for some to arrive.
    std::size_t drain(int timeout_ms = 0);
    // Calls a command as a page in `window` would; the reply arrives through `resolver`.
    bool invoke(std::string window, std::string command, Json args, std::function<void(bool, Json)> resolver);
    std::vector<RecordedEvent> events() const;
    void clear_events();
    std::optional<int> exit_code() const;
    void end_loop();

    MemoryWindowSystem window_system;

private:
    std::thread::id m_main;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_queue;
    std::vector<RecordedEvent> m_events;
    std::optional<int> m_exit_code;
    bool m_ended = false;
    InvokeHandler m_handler;
};

}  // namespace tovalin::platform
