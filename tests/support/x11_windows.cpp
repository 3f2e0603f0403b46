/*
 * Inspects and drives X windows from a test, mostly over a short-lived connection opened for each
 * call. The readers use Display_, which registers its connection so that X errors on it are
 * ignored; a window that vanishes then shows up as a failed call and an empty result. Window
 * searches build on x_windows_of, and colour counts on x_window_image. The pointer and focus
 * functions and XClickTarget open plain connections, whose errors go to the handler in force for
 * the whole process.
 */
#include "support/x11_windows.hpp"

// clang-format off
// before the X headers: their macros (None, Bool, Status) break the test framework's headers
#include "support/process.hpp"
// clang-format on
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

#undef Status

#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

namespace tovalin::testing {

namespace {

// The readers look at other programs' windows, which may go away between being listed and
// being read: an X error on a reader's own connection is ignored instead of ending the test
// program (Xlib's default handler exits). Errors on other connections (GDK's) go on to the
// handler that was in place.
std::mutex g_displays_mutex;
// Open reader connections, guarded by the mutex above; the error handler looks a connection up
// here to decide whether to ignore its error.
std::set<Display*> g_reader_displays;
XErrorHandler g_previous_handler = nullptr;

// Xlib has one error handler for the whole process, so this one sorts errors by connection. The
// lock is released before the previous handler is called, so that handler never runs under it.
int ignore_reader_errors(Display* d, XErrorEvent* event) {
    {
        std::lock_guard lock(g_displays_mutex);
        if (g_reader_displays.contains(d)) return 0;
    }
    return g_previous_handler ? g_previous_handler(d, event) : 0;
}

// Opens a connection for one scope and registers it as a reader. d is null when no display can be
// opened, so users check it first.
struct Display_ {
    Display* d = XOpenDisplay(nullptr);
    Display_() {
        if (!d) return;
        std::lock_guard lock(g_displays_mutex);
        if (g_reader_displays.empty()) {
            XErrorHandler previous = XSetErrorHandler(ignore_reader_errors);
            // When the handler is already installed, it gets itself back as the previous one.
            // Storing that would make it call itself without end on an error from another
            // connection.
            if (previous != ignore_reader_errors) g_previous_handler = previous;
        }
        g_reader_displays.insert(d);
    }
    ~Display_() {
        if (!d) return;
        // Errors arrive asynchronously, so the sync collects those still due while the connection
        // is registered. It runs outside the lock because the error handler takes the same mutex.
        XSync(d, False);
        {
            std::lock_guard lock(g_displays_mutex);
            g_reader_displays.erase(d);
        }
        XCloseDisplay(d);
    }
};

// Gives nullopt when the window has no such property and 0 when the property holds no item.
std::optional<long> window_pid(Display* d, Window w) {
    // True means the atom is only looked up: if no client has ever created it, no window can carry
    // the property.
    Atom atom = XInternAtom(d, "_NET_WM_PID", True);
    if (atom == None) return std::nullopt;
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) != Success || !data)
        return std::nullopt;
    // Xlib hands out 32-bit property items as an array of long, whatever the size of long, hence
    // the cast.
    long pid = n ? *reinterpret_cast<long*>(data) : 0;
    XFree(data);
    return pid;
}

std::string window_title(Display* d, Window w) {
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string out;
    // The length counts 32-bit units, so at most 4096 bytes of the title are read.
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success &&
        data) {
        out.assign(reinterpret_cast<char*>(data), n);
        XFree(data);
    }
    return out;
}

}  // namespace

// Looks only at direct children of the root, which the server lists from the bottom of the stack
// to the top. Windows that disappear during the walk are skipped.
std::vector<XWindowInfo> x_windows_of(pid_t pid) {
    std::vector<XWindowInfo> out;
    Display_ display;
    if (!display.d) return out;
    Window root = DefaultRootWindow(display.d), parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display.d, root, &root, &parent, &children, &n)) return out;
    for (unsigned int i = 0; i < n; ++i) {
        auto p = window_pid(display.d, children[i]);
        if (!p || *p != pid) continue;
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(display.d, children[i], &attrs)) continue;
        XWindowInfo info;
        info.id = children[i];
        info.title = window_title(display.d, children[i]);
        // IsViewable also requires every ancestor to be mapped, which is more than the window's
        // own map request.
        info.mapped = attrs.map_state == IsViewable;
        info.x = attrs.x;
        info.y = attrs.y;
        info.width = attrs.width;
        info.height = attrs.height;
        out.push_back(info);
    }
    if (children) XFree(children);
    return out;
}

// Windows are compared by id alone, so one that was listed in `before` while unmapped still counts
// as known after it is mapped.
std::optional<XWindowInfo> new_x_window(pid_t pid, const std::vector<XWindowInfo>& before) {
    for (const auto& w : x_windows_of(pid)) {
        bool known = false;
        for (const auto& b : before) known |= b.id == w.id;
        if (!known && w.mapped && w.width > 100) return w;
    }
    return std::nullopt;
}

std::string answer_new_x_windows(pid_t pid, std::vector<XWindowInfo> seen, const std::vector<std::string>& steps) {
    for (const auto& step : steps) {
        std::optional<XWindowInfo> shown;
        // Each step has its own 20 seconds, and the poll leaves the window it found in `shown`.
        if (!eventually([&] { return (shown = new_x_window(pid, seen)).has_value(); }, std::chrono::seconds(20)))
            return "no window for " + step;
        // Without this the next step would find the same window again instead of waiting for
        // another.
        seen.push_back(*shown);
        auto command = "xdotool windowfocus --sync " + std::to_string(shown->id) + " " + step;
        // The command goes through a shell, so a step may chain commands with && and must carry
        // its own quoting. The status checked is that of the whole line.
        if (std::system(command.c_str()) != 0) return "xdotool failed: " + command;
    }
    return "";
}

std::optional<XWindowInfo> x_window_titled(pid_t pid, const std::string& title) {
    for (auto& w : x_windows_of(pid))
        if (w.title == title) return w;
    return std::nullopt;
}

std::optional<XWindowImage> x_window_image(unsigned long window) {
    Display_ display;
    if (!display.d) return std::nullopt;
    XWindowAttributes attrs;
    // XGetImage raises an error for a window that is not viewable. If the window goes away after
    // this check, the error is ignored and the image is null.
    if (!XGetWindowAttributes(display.d, window, &attrs) || attrs.map_state != IsViewable) return std::nullopt;
    XImage* image = XGetImage(display.d, window, 0, 0, static_cast<unsigned>(attrs.width),
                              static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    // One channel of a pixel, scaled to 8 bits from its mask.
    auto channel = [](unsigned long pixel, unsigned long mask) -> unsigned char {
        // A zero mask has no set bit, so the search for the lowest one below would not end.
        if (!mask) return 0;
        int shift = 0;
        while (!((mask >> shift) & 1)) ++shift;
        unsigned long max = mask >> shift;
        // Scales by the largest value the mask can hold: for mask 0xf800 the shift is 11 and the
        // maximum 31, so a field of 31 gives 255 and one of 16 gives 16 * 255 / 31 = 131.
        return static_cast<unsigned char>(((pixel & mask) >> shift) * 255 / max);
    };
    // A depth-32 visual keeps alpha in the bits the colour masks leave over.
    unsigned long alpha_mask =
        image->depth == 32 ? ~(image->red_mask | image->green_mask | image->blue_mask) & 0xffffffffUL : 0;
    XWindowImage out;
    out.depth = image->depth;
    out.width = image->width;
    out.height = image->height;
    out.rgba.resize(std::size_t(out.width) * out.height * 4);
    unsigned char* p = out.rgba.data();
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x, p += 4) {
            unsigned long pixel = XGetPixel(image, x, y);
            p[0] = channel(pixel, image->red_mask);
            p[1] = channel(pixel, image->green_mask);
            p[2] = channel(pixel, image->blue_mask);
            // With colour masks 0xff0000, 0xff00 and 0xff at depth 32, the alpha mask is
            // 0xff000000.
            p[3] = alpha_mask ? channel(pixel, alpha_mask) : 255;
        }
    XDestroyImage(image);
    return out;
}

// Counts exact matches of red, green and blue; alpha is not compared.
std::optional<long> x_window_pixels_of_colour(unsigned long window, unsigned char r, unsigned char g, unsigned char b) {
    auto image = x_window_image(window);
    if (!image) return std::nullopt;
    long count = 0;
    for (std::size_t i = 0; i < image->rgba.size(); i += 4)
        if (image->rgba[i] == r && image->rgba[i + 1] == g && image->rgba[i + 2] == b) ++count;
    return count;
}

// The selection name ends in the screen number, so this asks about screen 0 only.
bool x_compositing_manager_running() {
    Display_ display;
    if (!display.d) return false;
    Atom selection = XInternAtom(display.d, "_NET_WM_CM_S0", False);
    return XGetSelectionOwner(display.d, selection) != None;
}

// The shape is a union of rectangles in the window's own coordinates, so one hit is enough. An
// empty input shape has no rectangles and gives false.
std::optional<bool> x_takes_pointer_at(unsigned long window, int x, int y) {
    Display_ display;
    if (!display.d) return std::nullopt;
    int event_base = 0, error_base = 0;
    if (!XShapeQueryExtension(display.d, &event_base, &error_base)) return std::nullopt;
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display.d, window, ShapeInput, &count, &ordering);
    if (!rects && count != 0) return std::nullopt;
    bool inside = false;
    // Right and bottom edges are exclusive: a rectangle at x 10 with width 5 holds 10 to 14.
    for (int i = 0; i < count && !inside; ++i)
        inside =
            x >= rects[i].x && y >= rects[i].y && x < rects[i].x + rects[i].width && y < rects[i].y + rects[i].height;
    if (rects) XFree(rects);
    return inside;
}

// True means the message was sent, not that the window closed; the program may still ask or
// refuse.
bool x_request_close(unsigned long window) {
    Display_ display;
    if (!display.d) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display.d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display.d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display.d, window, False, NoEventMask, &event);
    XFlush(display.d);
    return true;
}

// The event mask is set at creation, so no press is missed between creating and mapping. Mapping
// may still be pending on return when a window manager handles it, which is what viewable() is
// for.
XClickTarget::XClickTarget(int x, int y, int width, int height) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    m_display = d;
    XSetWindowAttributes attrs{};
    attrs.event_mask = ButtonPressMask;
    m_window = XCreateWindow(d, DefaultRootWindow(d), x, y, width, height, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWEventMask, &attrs);
    XMapWindow(d, m_window);
    XSync(d, False);
}

XClickTarget::~XClickTarget() {
    auto* d = static_cast<Display*>(m_display);
    if (!d) return;
    if (m_window) XDestroyWindow(d, m_window);
    XCloseDisplay(d);
}

bool XClickTarget::viewable() {
    XWindowAttributes attrs;
    return ok() && XGetWindowAttributes(static_cast<Display*>(m_display), m_window, &attrs) &&
           attrs.map_state == IsViewable;
}

bool XClickTarget::take_focus() {
    auto* d = static_cast<Display*>(m_display);
    // Focusing a window that is not viewable is an X error, and this connection is not among those
    // whose errors are ignored.
    if (!d || !viewable()) return false;
    XSetInputFocus(d, m_window, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    return true;
}

// XPending does not block, so this takes in what has arrived and returns. The total carries over
// from call to call, as each event is read once.
int XClickTarget::presses() {
    auto* d = static_cast<Display*>(m_display);
    if (!d) return 0;
    while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == ButtonPress && e.xbutton.window == m_window) ++m_presses;
    }
    return m_presses;
}

bool x_move_pointer(int x, int y) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    // Screen -1 stands for the screen the pointer is on.
    bool ok = XTestFakeMotionEvent(d, -1, x, y, CurrentTime) != 0;
    XSync(d, False);
    XCloseDisplay(d);
    return ok;
}

bool x_focus_follows_pointer() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

void x_sweep_pointer(int x0, int x1, int y, int step, std::chrono::milliseconds period) {
    Display* d = XOpenDisplay(nullptr);
    // Ends the calling process, as the function has no way to return.
    if (!d) std::exit(1);
    for (int x = x0, dx = step;; x += dx) {
        // The turn comes after the limit is reached, so the last point can overshoot: from 0 to 10
        // in steps of 4 the pointer visits 0, 4, 8, 12, 8, 4, 0.
        if (x >= x1) dx = -step;
        if (x <= x0) dx = step;
        XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
        XFlush(d);
        std::this_thread::sleep_for(period);
    }
}

}  // namespace tovalin::testing
