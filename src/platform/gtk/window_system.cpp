// Windows on X11 through GTK: creating one from its configuration, its close, focus and
// destroy handling, and every window-system operation. Operations run on the main thread only.
#include <cmath>

#include "core/try.hpp"
#include "platform/gtk/shell_impl.hpp"
#include "platform/main_thread.hpp"

#include <gdk/gdkx.h>
// Xlib's macros would shadow our own names below.
#undef Status
#undef None
#undef Bool

namespace tovalin::platform {

namespace {

// A window manager's close of a window that runs a command instead (the window stays).
gboolean run_close_command(GtkWidget* w, GdkEvent*, gpointer data) {
    // Every path returns TRUE, which stops GTK's default handling of the close from destroying the
    // window, even when the window is not in the table or no handler is set.
    auto* impl = static_cast<GtkShell::Impl*>(data);
    auto* win = impl->find_by_widget(w);
    if (!win || !impl->handler) return TRUE;
    Invocation inv;
    inv.window_label = inv.webview_label = win->label;
    inv.command = win->close_command;
    // Parsing without exceptions gives a discarded value for malformed text. That is not an
    // object, so it becomes {} below, as does valid JSON of another kind such as [1].
    inv.args = Json::parse(win->close_command_args, nullptr, false);
    if (!inv.args.is_object()) inv.args = Json::object();
    // No page waits for this reply, so it is dropped. The resolver is still a callable, since
    // calling an empty std::function would throw.
    inv.resolver = [](bool, Json) {};
    impl->handler(std::move(inv));
    return TRUE;
}

gboolean close_on_escape(GtkWidget* w, GdkEventKey* event, gpointer data) {
    // FALSE passes other keys on to GTK and the page. Escape ends here with TRUE, so the page does
    // not see it.
    if (event->keyval != GDK_KEY_Escape) return FALSE;
    return run_close_command(w, reinterpret_cast<GdkEvent*>(event), data);
}

// Whether X gives the keyboard to the window under the pointer (focus PointerRoot) rather than
// to a window that was focused.
bool focus_follows_pointer(GtkWidget* w) {
    // Asks the X server for the focus at this moment, which costs a round trip. PointerRoot is a
    // reserved value returned in place of a window id; a display that is not X11 has no such mode
    // and answers false.
    GdkDisplay* display = gtk_widget_get_display(w);
    if (!GDK_IS_X11_DISPLAY(display)) return false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(GDK_DISPLAY_XDISPLAY(display), &focus, &revert);
    return focus == PointerRoot;
}

}  // namespace

// Builds the window without showing it or connecting its signals. GTK holds the reference to a
// toplevel until it is destroyed, so the returned pointer is not the caller's to release.
GtkWindow* GtkShell::Impl::create_native_window(const WindowConfig& config) {
    GtkWidget* widget = gtk_application_window_new(app.get());
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
    gtk_window_set_focus_on_map(window, config.focus);
    // A window that cannot be resized takes its size from this request and not from the default
    // size. The request is also a lower bound, which is why set_size() has to change it too.
    gtk_widget_set_size_request(widget, static_cast<int>(config.width), static_cast<int>(config.height));
    // Both hints are sent together, so a limit left unset takes the configured size: with width
    // 400 and only min_width 300, the width hints are 300 and 400.
    if (config.min_width || config.max_width) {
        GdkGeometry geometry{};
        geometry.min_width = static_cast<int>(config.min_width.value_or(config.width));
        geometry.min_height = static_cast<int>(config.min_height.value_or(config.height));
        geometry.max_width = static_cast<int>(config.max_width.value_or(config.width));
        geometry.max_height = static_cast<int>(config.max_height.value_or(config.height));
        gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                      static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // The visual has to be chosen before the window is realized, because the native surface is
    // created with it. set_background() later compares against this same visual. App-paintable
    // keeps GTK from filling the window with the theme's background.
    if (config.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(widget);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget, visual);
        gtk_widget_set_app_paintable(widget, TRUE);
    }
    return window;
}

// The handlers keep a raw pointer to this object, so it must outlive the windows. GTK stops a
// delete-event at the first handler that returns TRUE: with both close_hides and a close command
// set, the window hides and the command does not run for that event.
void GtkShell::Impl::connect_window_signals(GtkWindow* window, const WindowConfig& config) {
    if (config.close_hides) {
        g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                             gtk_widget_hide(w);
                             return TRUE;
                         }),
                         nullptr);
    }
    // A close request of the screenshot windows ends what they show, as their own controls do
    // (cancel the overlay, close the pin); the windows stay for the next screenshot.
    if (!config.close_command.empty()) g_signal_connect(window, "delete-event", G_CALLBACK(run_close_command), this);
    if (!config.close_command.empty() && config.escape_closes)
        g_signal_connect(window, "key-press-event", G_CALLBACK(close_on_escape), this);
    // Focus changes reach the window's own page as shell events. With no window manager, X's
    // PointerRoot focus gives the keyboard to whichever window the pointer is in, and GDK makes a
    // focus change of every crossing; a window that does not take the focus from the pointer
    // stops those here, before GTK, the view and the page see them.
    auto focus_event = +[](GtkWidget* w, GdkEventFocus* event, gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        auto* win = impl->find_by_widget(w);
        if (!win) return FALSE;
        // A focus-in that was held back needs its focus-out held back as well, or the page would
        // get a blur without a focus. The flag decides this, not the X focus mode, which may have
        // changed in between. Pointer enters: flag set, event stopped; pointer leaves: flag
        // cleared, event stopped; the page hears of neither.
        if (!win->takes_pointer_focus) {
            if (event->in && focus_follows_pointer(w)) {
                win->pointer_focus_held_back = true;
                return TRUE;
            }
            if (!event->in && win->pointer_focus_held_back) {
                win->pointer_focus_held_back = false;
                return TRUE;
            }
        }
        // The page is told first; FALSE then lets GTK do its own focus handling, which marks the
        // window active and passes the focus to the view.
        impl->deliver(*win, event->in ? "tovalin://focus" : "tovalin://blur", nullptr);
        return FALSE;
    };
    g_signal_connect(window, "focus-in-event", G_CALLBACK(focus_event), this);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(focus_event), this);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                         auto* impl = static_cast<Impl*>(data);
                         // The label is copied so that the key stays valid while its entry is
                         // being erased. Pointers obtained from get() for this window must not be
                         // used after this.
                         if (auto* win = impl->find_by_widget(w)) impl->windows.erase(std::string(win->label));
                     }),
                     this);
}

namespace {
// Needed by show() before its definition further down, which is in the same unnamed namespace.
int monitor_index(GdkDisplay* display, GdkMonitor* m);
}  // namespace

// Each operation below passes this check before it touches the window table or GTK, either
// directly or through get() or native_surface().
void GtkWindowSystem::main_thread_only(std::string_view operation, std::source_location where) const {
    require_main_thread(m_impl.main_thread, operation, where);
}

// Turns a missing window into an error that TRY hands back to the caller, so operations need no
// null check. The label stands in for the operation's name in the thread check. The pointer is
// borrowed and lasts only as long as the window's entry.
Result<NativeWindow*> GtkWindowSystem::get(std::string_view label, std::source_location where) const {
    main_thread_only(label, where);
    auto* w = m_impl.find(label);
    if (!w) return fail("window not found: {}", label);
    return w;
}

Result<GdkWindow*> GtkWindowSystem::native_surface(std::string_view label, std::source_location where) const {
    auto w = TRY(get(label, where));
    GtkWidget* widget = GTK_WIDGET(w->window);
    // A window not yet shown has no GdkWindow. Realizing creates it without putting it on screen,
    // so input shapes, window functions and the X id work before the first show.
    if (!gtk_widget_get_realized(widget)) gtk_widget_realize(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return fail("window has no native surface: {}", label);
    return gdk;
}

bool GtkWindowSystem::exists(std::string_view label) const {
    main_thread_only("exists");
    return m_impl.find(label) != nullptr;
}

std::vector<std::string> GtkWindowSystem::labels() const {
    main_thread_only("labels");
    std::vector<std::string> out;
    for (const auto& [k, v] : m_impl.windows) out.push_back(k);
    return out;
}

Status GtkWindowSystem::show(std::string_view label) {
    auto w = TRY(get(label));
    // The screenshot overlay is full screen on the monitor it was placed on, so that window
    // managers put it over their panels too.
    if (w->fullscreen_when_shown) {
        int x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_position(w->window, &x, &y);
        gtk_window_get_size(w->window, &width, &height);
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->window));
        // The centre picks the monitor, as a corner can lie on a border between two: a 1920 by
        // 1080 window at 1920,0 is looked up at 2880,540. The full-screen request comes before the
        // window is shown, so that it appears on that monitor from the start.
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x + width / 2, y + height / 2);
        if (monitor)
            gtk_window_fullscreen_on_monitor(w->window, gtk_widget_get_screen(GTK_WIDGET(w->window)),
                                             monitor_index(display, monitor));
    }
    gtk_widget_show(w->window ? GTK_WIDGET(w->window) : nullptr);
    return {};
}

Status GtkWindowSystem::hide(std::string_view label) {
    auto w = TRY(get(label));
    // Takes back the full-screen request of show(), which makes a new one for the monitor the
    // window is on by then.
    if (w->fullscreen_when_shown) gtk_window_unfullscreen(w->window);
    gtk_widget_hide(GTK_WIDGET(w->window));
    return {};
}

Status GtkWindowSystem::focus(std::string_view label) {
    auto w = TRY(get(label));
    // Presenting also shows a window that is hidden, but without the full-screen step of show().
    gtk_window_present(w->window);
    return {};
}

Result<bool> GtkWindowSystem::is_visible(std::string_view label) const {
    auto w = TRY(get(label));
    // This is the widget's own visible flag: a minimized or fully covered window still counts as
    // visible.
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w->window)));
}

Result<bool> GtkWindowSystem::is_focused(std::string_view label) const {
    auto w = TRY(get(label));
    // GTK sets this state in its own focus handling, so a focus-in stopped by the handler in
    // connect_window_signals() leaves the window inactive here.
    return static_cast<bool>(gtk_window_is_active(w->window));
}

Status GtkWindowSystem::set_title(std::string_view label, std::string_view title) {
    auto w = TRY(get(label));
    // A string_view need not end in a zero byte, so a terminated copy is made for GTK; it lives
    // until the call returns.
    gtk_window_set_title(w->window, std::string(title).c_str());
    return {};
}

Result<std::string> GtkWindowSystem::title(std::string_view label) const {
    auto w = TRY(get(label));
    const char* t = gtk_window_get_title(w->window);
    return std::string(t ? t : "");
}

// Positions and sizes here are GTK's logical pixels, as set_position() and set_size() take them;
// outer_frame_physical() gives device pixels.
Result<Point> GtkWindowSystem::position(std::string_view label) const {
    auto w = TRY(get(label));
    int x = 0, y = 0;
    gtk_window_get_position(w->window, &x, &y);
    return Point{double(x), double(y)};
}

Status GtkWindowSystem::set_position(std::string_view label, Point p) {
    auto w = TRY(get(label));
    // Rounds to the nearest pixel, also left of or above the origin: -10.6 becomes -11, where a
    // plain cast would give -10.
    gtk_window_move(w->window, static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
    return {};
}

Result<Size> GtkWindowSystem::size(std::string_view label) const {
    auto w = TRY(get(label));
    int width = 0, height = 0;
    gtk_window_get_size(w->window, &width, &height);
    return Size{double(width), double(height)};
}

Status GtkWindowSystem::set_size(std::string_view label, Size s) {
    auto w = TRY(get(label));
    int width = static_cast<int>(std::lround(s.width)), height = static_cast<int>(std::lround(s.height));
    // The size request is a lower bound, so it has to change along with the size: shrinking from
    // 400 to 300 would otherwise stop at the old request of 400.
    gtk_widget_set_size_request(GTK_WIDGET(w->window), width, height);
    gtk_window_resize(w->window, width, height);
    return {};
}

Status GtkWindowSystem::center(std::string_view label) {
    auto w = TRY(get(label));
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Some setups name no primary monitor, so the first one stands in. With no monitor at all the
    // window stays where it is and the call still succeeds.
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return {};
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(w->window, &width, &height);
    // Uses the whole monitor, panels included. A 400 by 300 window on a 1920 by 1080 monitor at
    // 0,0 goes to 760,390; one larger than the monitor sticks out equally on both sides.
    gtk_window_move(w->window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    return {};
}

Result<double> GtkWindowSystem::scale_factor(std::string_view label) const {
    auto w = TRY(get(label));
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w->window)));
}

Result<Rect> GtkWindowSystem::outer_frame_physical(std::string_view label) const {
    auto w = TRY(get(label));
    // GTK's own idea of the frame origin and size: it includes moves still on their way to
    // the server, which the server's frame extents would not. Our windows are undecorated
    // except the control panel.
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(w->window, &x, &y);
    gtk_window_get_size(w->window, &width, &height);
    // Origin and size are both scaled by the window's factor: 400 by 300 at 100,50 with a factor
    // of 2 gives 800 by 600 at 200,100.
    double s = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
    return Rect{x * s, y * s, width * s, height * s};
}

Status GtkWindowSystem::unminimize(std::string_view label) {
    auto w = TRY(get(label));
    gtk_window_deiconify(w->window);
    return {};
}

Status GtkWindowSystem::set_resizable(std::string_view label, bool resizable) {
    auto w = TRY(get(label));
    gtk_window_set_resizable(w->window, resizable);
    return {};
}

// On X11 this sets a hint on the native window for the window manager, which may ignore it.
Status GtkWindowSystem::set_maximizable(std::string_view label, bool maximizable) {
    auto gdk = TRY(native_surface(label));
    // With GDK_FUNC_ALL the other bits name the functions taken away.
    gdk_window_set_functions(gdk,
                             maximizable ? GDK_FUNC_ALL : static_cast<GdkWMFunction>(GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE));
    return {};
}

namespace {
// GTK replaces the earlier hints as a whole, so both stored limits are sent each time. If only the
// changed one were sent, setting a maximum would drop the minimum. Fields without their bit in
// hints are ignored, so an unset limit can stay zero.
void apply_size_hints(NativeWindow& w) {
    GdkGeometry geometry{};
    int hints = 0;
    if (w.min_size) {
        geometry.min_width = static_cast<int>(std::lround(w.min_size->width));
        geometry.min_height = static_cast<int>(std::lround(w.min_size->height));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (w.max_size) {
        geometry.max_width = static_cast<int>(std::lround(w.max_size->width));
        geometry.max_height = static_cast<int>(std::lround(w.max_size->height));
        hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(w.window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}
}  // namespace

// The member pointer selects which limit to store. It must be stored before the hints are applied,
// since those are built from the window's fields.
Status GtkWindowSystem::set_size_limit(std::string_view label, std::optional<Size> NativeWindow::*limit, Size s) {
    auto w = TRY(get(label));
    (*w).*limit = s;
    apply_size_hints(*w);
    return {};
}

Status GtkWindowSystem::set_min_size(std::string_view label, Size s) {
    return set_size_limit(label, &NativeWindow::min_size, s);
}

Status GtkWindowSystem::set_max_size(std::string_view label, Size s) {
    return set_size_limit(label, &NativeWindow::max_size, s);
}

Status GtkWindowSystem::set_always_on_top(std::string_view label, bool on_top) {
    auto w = TRY(get(label));
    gtk_window_set_keep_above(w->window, on_top);
    return {};
}

// Leaves keep-above switched on until set_always_on_top() turns it off. Unlike focus(), it does
// not ask for the keyboard or show a hidden window; one without a native surface yet gets just the
// keep-above setting.
Status GtkWindowSystem::raise(std::string_view label) {
    auto w = TRY(get(label));
    gtk_window_set_keep_above(w->window, TRUE);
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window))) gdk_window_raise(gdk);
    return {};
}

// An empty region means that no pixel takes the pointer, so clicks fall through to what lies
// beneath; a null region removes the shape and the whole window takes input again.
// set_cursor_region() sets the same shape, so the last call of either wins.
Status GtkWindowSystem::set_ignore_cursor_events(std::string_view label, bool ignore) {
    auto gdk = TRY(native_surface(label));
    if (ignore) {
        cairo_region_t* empty = cairo_region_create();
        gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
        cairo_region_destroy(empty);
    } else {
        gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
    return {};
}

Status GtkWindowSystem::set_cursor_region(std::string_view label, std::span<const Rect> rects) {
    auto gdk = TRY(native_surface(label));
    std::vector<cairo_rectangle_int_t> cells;
    cells.reserve(rects.size());
    for (const Rect& r : rects) {
        // Whole pixels covering the rectangle.
        int x0 = static_cast<int>(std::floor(r.x)), y0 = static_cast<int>(std::floor(r.y));
        int x1 = static_cast<int>(std::ceil(r.x + r.width)), y1 = static_cast<int>(std::ceil(r.y + r.height));
        // Rounding outwards keeps partly covered pixels: x 10.4 with width 5.2 ends at 15.6 and
        // covers 10 to 16, six pixels. A rectangle that covers none, such as x 10 with width 0, is
        // left out.
        if (x1 > x0 && y1 > y0) cells.push_back({x0, y0, x1 - x0, y1 - y0});
    }
    // The region is the union of the cells, so overlaps do no harm. An empty list gives an empty
    // region, and the window then takes no pointer input at all.
    cairo_region_t* region = cairo_region_create_rectangles(cells.data(), static_cast<int>(cells.size()));
    // GDK scales the logical region to the window's device pixels.
    gdk_window_input_shape_combine_region(gdk, region, 0, 0);
    cairo_region_destroy(region);
    return {};
}

// Colours the window behind the page. The view has its own background, set by
// set_page_background(), so seeing through the window takes both.
Status GtkWindowSystem::set_background(std::string_view label, Rgba c) {
    auto w = TRY(get(label));
    GtkWidget* widget = GTK_WIDGET(w->window);
    if (c.a < 255) {
        // See-through needs the RGBA visual, which only a window created transparent has.
        GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget));
        if (!rgba || gtk_widget_get_visual(widget) != rgba) return fail("window has no alpha channel: {}", label);
    }
    // Switched in both directions: a see-through window must not get GTK's own background fill,
    // while an opaque colour hands the drawing back to GTK.
    gtk_widget_set_app_paintable(widget, c.a < 255);
    GdkRGBA colour{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    // GTK marks the override call as deprecated; the warning is silenced for this call alone.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_override_background_color(widget, GTK_STATE_FLAG_NORMAL, &colour);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return {};
}

Status GtkWindowSystem::set_page_background(std::string_view label, Rgba c) {
    auto w = TRY(get(label));
    // GDK colours run from 0 to 1, so 255 becomes 1.0 and 51 becomes 0.2. No alpha check is made
    // here, unlike in set_background().
    GdkRGBA colour{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(w->view, &colour);
    return {};
}

// The flag has no effect, but an unknown label still fails as it does in the other operations.
Status GtkWindowSystem::set_shadow(std::string_view label, bool) {
    // X11 draws no shadow for undecorated windows; decorated ones keep the manager's.
    TRY(get(label));
    return {};
}

namespace {
// GDK gives monitor areas in logical pixels; they are turned into device pixels with the monitor's
// own factor, origin included. At a factor of 2, 1920 by 1080 at 1920,0 becomes 3840 by 2160 at
// 3840,0. A monitor without a model is named by its index, such as monitor-1; two of the same
// model share a name.
Monitor describe_monitor(GdkMonitor* m, int index) {
    GdkRectangle g, wa;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &wa);
    double scale = gdk_monitor_get_scale_factor(m);
    const char* model = gdk_monitor_get_model(m);
    Monitor mon;
    mon.name = model ? model : "monitor-" + std::to_string(index);
    mon.scale = scale > 0 ? scale : 1.0;
    mon.bounds = {g.x * mon.scale, g.y * mon.scale, g.width * mon.scale, g.height * mon.scale};
    mon.work_area = {wa.x * mon.scale, wa.y * mon.scale, wa.width * mon.scale, wa.height * mon.scale};
    return mon;
}

// Compares pointers, so the monitor must come from this same display. A monitor not in the list
// also gives 0, which makes 0 no proof of a match.
int monitor_index(GdkDisplay* display, GdkMonitor* m) {
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i)
        if (gdk_display_get_monitor(display, i) == m) return i;
    return 0;
}
}  // namespace

std::vector<Monitor> GtkWindowSystem::monitors() const {
    main_thread_only("monitors");
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    // No display gives an empty list here, whereas primary_monitor() and cursor_position() report
    // an error.
    if (!display) return out;
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) out.push_back(describe_monitor(gdk_display_get_monitor(display, i), i));
    return out;
}

// Works for a window not shown yet, since native_surface() realizes it. An unknown monitor is a
// success with an empty value; errors come from the label or the surface.
Result<std::optional<Monitor>> GtkWindowSystem::current_monitor(std::string_view label) const {
    auto gdk = TRY(native_surface(label));
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::optional<Monitor>();
    GdkMonitor* m = gdk_display_get_monitor_at_window(display, gdk);
    if (!m) return std::optional<Monitor>();
    return std::optional<Monitor>(describe_monitor(m, monitor_index(display, m)));
}

Result<std::optional<Monitor>> GtkWindowSystem::primary_monitor() const {
    main_thread_only("primary_monitor");
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail("no display");
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    // Having no primary monitor is a normal answer and not an error, so callers need a fallback,
    // as center() has.
    if (!m) return std::optional<Monitor>();
    return std::optional<Monitor>(describe_monitor(m, monitor_index(display, m)));
}

Result<Point> GtkWindowSystem::cursor_position() const {
    main_thread_only("cursor_position");
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail("no display");
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("no pointer device");
    int x = 0, y = 0;
    GdkScreen* screen = nullptr;
    gdk_device_get_position(pointer, &screen, &x, &y);
    // The pointer comes in logical pixels and is scaled by the monitor it is on, as
    // describe_monitor() does with the bounds, so the two can be compared. At a factor of 2,
    // 960,540 becomes 1920,1080.
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    double scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1.0;
    return Point{x * scale, y * scale};
}

Result<std::uint64_t> GtkWindowSystem::native_window_id(std::string_view label) const {
    auto gdk = TRY(native_surface(label));
    // Only X11 windows have such an id. 0 is never the id of a real X window, so callers can take
    // it to mean none.
    if (!GDK_IS_X11_WINDOW(gdk)) return std::uint64_t{0};
    return static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk));
}

}  // namespace tovalin::platform
