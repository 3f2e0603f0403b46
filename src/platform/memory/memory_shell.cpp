/*
 * Simulates a desktop shell with plain records. Window operations check the calling thread, find
 * the record by label, apply any scripted refusal and then read or change fields; frames are
 * logical while monitor bounds are physical, so geometry code converts by scale. The shell side
 * queues posted work until drain() runs it, and records events and an exit code. A mutex guards
 * the queue, events, exit code and ended flag, whereas window records have no lock and rely on the
 * thread check.
 */
#include "platform/memory/memory_shell.hpp"

#include <cmath>

#include "core/try.hpp"
#include "platform/main_thread.hpp"

namespace tovalin::platform {

// The pointer refers to the map's own record and stays valid until that entry is erased. No thread
// check or refusal applies here, unlike in the operations built on it.
MemoryWindow* MemoryWindowSystem::find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
}
const MemoryWindow* MemoryWindowSystem::find(std::string_view label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
}

bool MemoryWindowSystem::exists(std::string_view label) const {
    require_main_thread(main_thread, "exists");
    return find(label) != nullptr;
}
std::vector<std::string> MemoryWindowSystem::labels() const {
    require_main_thread(main_thread, "labels");
    std::vector<std::string> out;
    for (const auto& [k, v] : windows) out.push_back(k);
    return out;
}

// The key is the operation, one space and the label, so "set_size pet" refuses resizing for `pet`
// alone. The stored text becomes the error message.
Status MemoryWindowSystem::refused(std::string_view operation, std::string_view label) const {
    auto it = refusals.find(fmt::format("{} {}", operation, label));
    if (it != refusals.end()) return fail(it->second);
    return {};
}

// The window's own override wins, then the first monitor's scale, then 1.0. Neither primary_index
// nor the window's position plays a part.
double MemoryWindowSystem::window_scale(const MemoryWindow& w) const {
    if (w.scale) return *w.scale;
    return monitor_list.empty() ? 1.0 : monitor_list.front().scale;
}

// Looks the window up and applies a configured refusal of `op` before the body runs.
#define WITH_WINDOW(op, label, ...)                     \
    require_main_thread(main_thread, op);               \
    auto* w = find(label);                              \
    if (!w) return fail("window not found: {}", label); \
    TRY(refused(op, label));                            \
    __VA_ARGS__

// The lookup comes before the refusal, so an unknown label reports "window not found" even when a
// refusal is set for it.
Status MemoryWindowSystem::show(std::string_view label) {
    WITH_WINDOW("show", label, w->visible = true; w->minimized = false; return {};)
}
Status MemoryWindowSystem::hide(std::string_view label) {
    WITH_WINDOW("hide", label, w->visible = false; w->focused = false; return {};)
}
// Focus is cleared on every record first, so this call leaves exactly one focused window. It does
// not make a hidden window visible.
Status MemoryWindowSystem::focus(std::string_view label) {
    WITH_WINDOW("focus", label, for (auto& [k, other] : windows) other.focused = false; w->focused = true; return {};)
}
Result<bool> MemoryWindowSystem::is_visible(std::string_view label) const {
    WITH_WINDOW("is_visible", label, return w->visible;)
}
Result<bool> MemoryWindowSystem::is_focused(std::string_view label) const {
    WITH_WINDOW("is_focused", label, return w->focused;)
}
Status MemoryWindowSystem::set_title(std::string_view label, std::string_view title) {
    WITH_WINDOW("set_title", label, w->title = std::string(title); return {};)
}
Result<std::string> MemoryWindowSystem::title(std::string_view label) const {
    WITH_WINDOW("title", label, return w->title;)
}
Result<Point> MemoryWindowSystem::position(std::string_view label) const {
    WITH_WINDOW("position", label, return Point{w->frame.x, w->frame.y};)
}
Status MemoryWindowSystem::set_position(std::string_view label, Point p) {
    WITH_WINDOW("set_position", label, w->frame.x = p.x; w->frame.y = p.y; return {};)
}
Result<Size> MemoryWindowSystem::size(std::string_view label) const {
    WITH_WINDOW("size", label, return Size{w->frame.width, w->frame.height};)
}
Status MemoryWindowSystem::set_size(std::string_view label, Size s) {
    WITH_WINDOW("set_size", label, w->frame.width = s.width; w->frame.height = s.height; return {};)
}
// Monitor bounds are divided by the scale because the frame is logical. A 400x300 window on a
// 3840x2160 monitor at scale 2, placed at the origin, lands at x = (1920 - 400) / 2 = 760 and y =
// (1080 - 300) / 2 = 390. With no monitors the call succeeds and moves nothing.
Status MemoryWindowSystem::center(std::string_view label) {
    WITH_WINDOW("center", label, if (monitor_list.empty()) return {}; const auto& m = monitor_list.front();
                w->frame.x = m.bounds.x / m.scale + (m.bounds.width / m.scale - w->frame.width) / 2;
                w->frame.y = m.bounds.y / m.scale + (m.bounds.height / m.scale - w->frame.height) / 2; return {};)
}
Result<double> MemoryWindowSystem::scale_factor(std::string_view label) const {
    WITH_WINDOW("scale_factor", label, return window_scale(*w);)
}
// A zero, negative or non-finite scale is replaced by 1.0 here, while scale_factor() returns it
// unchanged. At scale 1.5, a frame at 10,20 of 300x200 becomes 15,30 of 450x300.
Result<Rect> MemoryWindowSystem::outer_frame_physical(std::string_view label) const {
    // Physical pixels as a real display has them, whatever scale the window reports.
    WITH_WINDOW("outer_frame_physical", label, double s = window_scale(*w); if (!(std::isfinite(s) && s > 0)) s = 1.0;
                return Rect{w->frame.x * s, w->frame.y * s, w->frame.width * s, w->frame.height * s};)
}
Status MemoryWindowSystem::unminimize(std::string_view label) {
    WITH_WINDOW("unminimize", label, w->minimized = false; return {};)
}
Status MemoryWindowSystem::set_resizable(std::string_view label, bool resizable) {
    WITH_WINDOW("set_resizable", label, w->resizable = resizable; return {};)
}
Status MemoryWindowSystem::set_maximizable(std::string_view label, bool maximizable) {
    WITH_WINDOW("set_maximizable", label, w->maximizable = maximizable; return {};)
}
Status MemoryWindowSystem::set_min_size(std::string_view label, Size s) {
    WITH_WINDOW("set_min_size", label, w->min_size = s; return {};)
}
Status MemoryWindowSystem::set_max_size(std::string_view label, Size s) {
    WITH_WINDOW("set_max_size", label, w->max_size = s; return {};)
}
Status MemoryWindowSystem::set_always_on_top(std::string_view label, bool on_top) {
    WITH_WINDOW("set_always_on_top", label, w->always_on_top = on_top; return {};)
}
// Besides pinning the window on top, each successful call is counted, so repeated raises can be
// told apart.
Status MemoryWindowSystem::raise(std::string_view label) {
    WITH_WINDOW("raise", label, w->always_on_top = true; ++w->raise_count; return {};)
}
// Replaces any earlier region whichever value is passed, so the flag then applies without a
// leftover region.
Status MemoryWindowSystem::set_ignore_cursor_events(std::string_view label, bool ignore) {
    WITH_WINDOW("set_ignore_cursor_events", label, w->ignore_cursor = ignore; w->cursor_region.reset(); return {};)
}
// The rectangles are copied because a span does not own them. An empty span still stores an empty
// region, which differs from having no region.
Status MemoryWindowSystem::set_cursor_region(std::string_view label, std::span<const Rect> rects) {
    WITH_WINDOW("set_cursor_region", label, w->ignore_cursor = false;
                w->cursor_region = std::vector<Rect>(rects.begin(), rects.end()); return {};)
}
Status MemoryWindowSystem::set_background(std::string_view label, Rgba colour) {
    WITH_WINDOW("set_background", label, w->background = colour; return {};)
}
Status MemoryWindowSystem::set_page_background(std::string_view label, Rgba colour) {
    WITH_WINDOW("set_page_background", label, w->page_background = colour; return {};)
}
Status MemoryWindowSystem::set_shadow(std::string_view label, bool shadow) {
    WITH_WINDOW("set_shadow", label, w->shadow = shadow; return {};)
}
// Each monitor's bounds are converted with its own scale. Left and top edges are inside, right and
// bottom edges outside: with two 1920-wide monitors side by side at scale 1, a centre at x = 1920
// belongs to the second. The first match in list order wins, and a centre outside all monitors
// gives an empty value, not an error.
Result<std::optional<Monitor>> MemoryWindowSystem::current_monitor(std::string_view label) const {
    // The monitor holding the window's centre, as a window manager would report it.
    WITH_WINDOW(
        "current_monitor", label, double cx = w->frame.x + w->frame.width / 2;
        double cy = w->frame.y + w->frame.height / 2; for (const auto& m
                                                           : monitor_list) {
            double s = m.scale;
            if (cx >= m.bounds.x / s && cx < (m.bounds.x + m.bounds.width) / s && cy >= m.bounds.y / s &&
                cy < (m.bounds.y + m.bounds.height) / s)
                return std::optional<Monitor>(m);
        } return std::optional<Monitor>();)
}
Result<std::optional<Monitor>> MemoryWindowSystem::primary_monitor() const {
    require_main_thread(main_thread, "primary_monitor");
    // With an empty label the refusal key is "primary_monitor " including its trailing space.
    TRY(refused("primary_monitor", ""));
    // An index past the end of the list is reported as no primary monitor.
    if (!primary_index || *primary_index >= monitor_list.size()) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_list[*primary_index]);
}
std::vector<Monitor> MemoryWindowSystem::monitors() const {
    require_main_thread(main_thread, "monitors");
    return monitor_list;
}
Result<Point> MemoryWindowSystem::cursor_position() const {
    require_main_thread(main_thread, "cursor_position");
    return cursor;
}
Result<std::uint64_t> MemoryWindowSystem::native_window_id(std::string_view label) const {
    WITH_WINDOW("native_window_id", label, return w->native_id;)
}
#undef WITH_WINDOW

// The constructing thread becomes the main thread; window_system records the same one through its
// default member value.
MemoryShell::MemoryShell() : m_main(std::this_thread::get_id()) {}

// Work is only queued, even when posted from the main thread, and runs in a later drain().
void MemoryShell::post(std::function<void()> fn) {
    std::lock_guard lock(m_mutex);
    if (m_ended) return;  // dropped: a waiting promise breaks
    m_queue.push_back(std::move(fn));
    m_cv.notify_all();
}

bool MemoryShell::loop_ended() const {
    std::lock_guard lock(m_mutex);
    return m_ended;
}

// The first exit code is kept and later ones are ignored. Queued work stays and the loop is not
// marked as ended.
void MemoryShell::exit(int code) {
    std::lock_guard lock(m_mutex);
    if (!m_exit_code) m_exit_code = code;
    m_cv.notify_all();
}

void MemoryShell::end_loop() {
    // Declared outside the locked block so the dropped functions are destroyed after the mutex is
    // released. Their captures may run code that calls back into the shell, which would deadlock
    // on this non-recursive mutex.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        dropped.swap(m_queue);
    }
}

std::optional<int> MemoryShell::exit_code() const {
    std::lock_guard lock(m_mutex);
    return m_exit_code;
}

// The duplicate check also enforces the main thread. The record must be in the map before
// centring, which finds it by label; a refused centring is ignored and leaves the window at 0,0.
Status MemoryShell::create_window(const WindowConfig& config) {
    if (window_system.exists(config.label)) return fail("a window with label `{}` already exists", config.label);
    MemoryWindow w;
    w.label = config.label;
    w.route = config.route;
    w.title = config.title;
    w.frame = {0, 0, config.width, config.height};
    w.visible = config.visible;
    w.always_on_top = config.always_on_top;
    w.shadow = config.shadow;
    window_system.windows.emplace(config.label, std::move(w));
    if (config.center) (void)window_system.center(config.label);
    return {};
}

void MemoryShell::emit(std::string_view event, const Json& payload) {
    std::lock_guard lock(m_mutex);
    m_events.push_back({"", std::string(event), payload});
    m_cv.notify_all();
}

void MemoryShell::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    std::lock_guard lock(m_mutex);
    m_events.push_back({std::string(label), std::string(event), payload});
    m_cv.notify_all();
}

std::size_t MemoryShell::drain(int timeout_ms) {
    std::size_t ran = 0;
    // One fixed deadline, so wake-ups caused by emit() or exit() do not prolong the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        std::function<void()> fn;
        {
            std::unique_lock lock(m_mutex);
            // Waiting happens only before the first task. Once something has run, an empty queue
            // ends the call, and a timeout of 0 never waits.
            if (m_queue.empty() && ran == 0 && timeout_ms > 0)
                m_cv.wait_until(lock, deadline, [&] { return !m_queue.empty(); });
            if (m_queue.empty()) return ran;
            fn = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Runs without the lock so the task can call post() or emit(). Work it posts is picked up
        // by this same drain and counted.
        fn();
        ++ran;
    }
}

bool MemoryShell::invoke(std::string window, std::string command, Json args, std::function<void(bool, Json)> resolver) {
    Invocation inv;
    inv.command = std::move(command);
    inv.args = std::move(args);
    // Copied here because the next line moves the string away; swapping the two would lose the
    // window label.
    inv.window_label = window;
    inv.webview_label = std::move(window);
    inv.resolver = std::move(resolver);
    // The in-memory shell implements no plug-in commands of its own.
    return route_invocation(
        std::move(inv), m_handler, [](Invocation&) { return false; }, plugin_allowed);
}

// Returns a copy taken under the lock, so later emits do not change what the caller is inspecting.
std::vector<RecordedEvent> MemoryShell::events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

void MemoryShell::clear_events() {
    std::lock_guard lock(m_mutex);
    m_events.clear();
}

}  // namespace tovalin::platform
