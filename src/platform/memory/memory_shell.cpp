#include "platform/memory/memory_shell.hpp"

#include "app_config.hpp"

namespace tovalin::platform {

namespace {
Status missing(std::string_view label) { return fail("window not found: {}", label); }
}  // namespace

MemoryWindow* MemoryWindowSystem::find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
}
const MemoryWindow* MemoryWindowSystem::find(std::string_view label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
}

bool MemoryWindowSystem::exists(std::string_view label) const { return find(label) != nullptr; }
std::vector<std::string> MemoryWindowSystem::labels() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : windows) out.push_back(k);
    return out;
}

#define WITH_WINDOW(label, ...)                          \
    auto* w = find(label);                               \
    if (!w) return fail("window not found: {}", label); \
    __VA_ARGS__

Status MemoryWindowSystem::show(std::string_view label) { WITH_WINDOW(label, w->visible = true; return {};) }
Status MemoryWindowSystem::hide(std::string_view label) {
    WITH_WINDOW(label, w->visible = false; w->focused = false; return {};)
}
Status MemoryWindowSystem::focus(std::string_view label) {
    auto* w = find(label);
    if (!w) return missing(label);
    for (auto& [k, other] : windows) other.focused = false;
    w->focused = true;
    return {};
}
Result<bool> MemoryWindowSystem::is_visible(std::string_view label) const { WITH_WINDOW(label, return w->visible;) }
Result<bool> MemoryWindowSystem::is_focused(std::string_view label) const { WITH_WINDOW(label, return w->focused;) }
Status MemoryWindowSystem::set_title(std::string_view label, std::string_view title) {
    WITH_WINDOW(label, w->title = std::string(title); return {};)
}
Result<std::string> MemoryWindowSystem::title(std::string_view label) const { WITH_WINDOW(label, return w->title;) }
Result<Point> MemoryWindowSystem::position(std::string_view label) const {
    WITH_WINDOW(label, return Point{w->frame.x, w->frame.y};)
}
Status MemoryWindowSystem::set_position(std::string_view label, Point p) {
    WITH_WINDOW(label, w->frame.x = p.x; w->frame.y = p.y; return {};)
}
Result<Size> MemoryWindowSystem::size(std::string_view label) const {
    WITH_WINDOW(label, return Size{w->frame.width, w->frame.height};)
}
Status MemoryWindowSystem::set_size(std::string_view label, Size s) {
    WITH_WINDOW(label, w->frame.width = s.width; w->frame.height = s.height; return {};)
}
Status MemoryWindowSystem::center(std::string_view label) {
    auto* w = find(label);
    if (!w) return missing(label);
    if (monitor_list.empty()) return {};
    const auto& m = monitor_list.front();
    w->frame.x = m.bounds.x / m.scale + (m.bounds.width / m.scale - w->frame.width) / 2;
    w->frame.y = m.bounds.y / m.scale + (m.bounds.height / m.scale - w->frame.height) / 2;
    return {};
}
Result<double> MemoryWindowSystem::scale_factor(std::string_view label) const {
    WITH_WINDOW(label, return monitor_list.empty() ? 1.0 : monitor_list.front().scale;)
}
Status MemoryWindowSystem::set_always_on_top(std::string_view label, bool on_top) {
    WITH_WINDOW(label, w->always_on_top = on_top; return {};)
}
Status MemoryWindowSystem::raise(std::string_view label) {
    WITH_WINDOW(label, w->always_on_top = true; ++w->raise_count; return {};)
}
Status MemoryWindowSystem::set_ignore_cursor_events(std::string_view label, bool ignore) {
    WITH_WINDOW(label, w->ignore_cursor = ignore; return {};)
}
Status MemoryWindowSystem::set_background(std::string_view label, Rgba colour) {
    WITH_WINDOW(label, w->background = colour; return {};)
}
Status MemoryWindowSystem::set_shadow(std::string_view label, bool shadow) {
    WITH_WINDOW(label, w->shadow = shadow; return {};)
}
#undef WITH_WINDOW

MemoryShell::MemoryShell() : m_main(std::this_thread::get_id()) {}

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

void MemoryShell::exit(int code) {
    std::lock_guard lock(m_mutex);
    if (!m_exit_code) m_exit_code = code;
    m_cv.notify_all();
}

void MemoryShell::end_loop() {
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
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        std::function<void()> fn;
        {
            std::unique_lock lock(m_mutex);
            if (m_queue.empty() && ran == 0 && timeout_ms > 0)
                m_cv.wait_until(lock, deadline, [&] { return !m_queue.empty(); });
            if (m_queue.empty()) return ran;
            fn = std::move(m_queue.front());
            m_queue.pop_front();
        }
        fn();
        ++ran;
    }
}

bool MemoryShell::invoke(std::string window, std::string command, Json args, std::function<void(bool, Json)> resolver) {
    Invocation inv;
    inv.command = std::move(command);
    inv.args = std::move(args);
    inv.window_label = window;
    inv.webview_label = std::move(window);
    inv.resolver = std::move(resolver);
    if (!m_handler) return false;
    if (inv.command.rfind("plugin:", 0) == 0) {
        if (!plugin_command_allowed(inv.command, inv.window_label, true)) {
            inv.resolver(false, Json(acl_refusal_text(inv.command)));
            return true;
        }
    }
    std::string name = inv.command;
    auto resolver_copy = inv.resolver;
    bool handled = m_handler(std::move(inv));
    if (!handled) resolver_copy(false, Json("Command " + name + " not found"));
    return handled;
}

std::vector<RecordedEvent> MemoryShell::events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

void MemoryShell::clear_events() {
    std::lock_guard lock(m_mutex);
    m_events.clear();
}

}  // namespace tovalin::platform
