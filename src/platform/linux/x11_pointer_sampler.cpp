// Pointer sampling on X11 over a display connection used by the sampling thread alone: one
// XQueryPointer relative to the window per reading, and the window's geometry when the pointer
// moved against it. Between readings the thread can wait for raw motion (XInput 2, selected on
// the root window: every pointer device, wherever the pointer is) or a change of the window's
// place or size, so a still pointer over a still window costs no readings. An error on this
// connection (the window destroyed between two readings) fails only that reading: GDK's error
// handler ignores displays it did not open.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#undef Status
#undef None
#undef Bool

#include "platform/linux/x11_raw_events.hpp"
#include "platform/pointer_sampler.hpp"

namespace tovalin::platform {

namespace {

constexpr std::chrono::milliseconds kBlindWait{40};

class X11PointerSampler : public PointerSampler {
public:
    X11PointerSampler(Display* display, bool raw_motion, int wake)
        : m_display(display), m_raw_motion(raw_motion), m_wake(wake) {}
    ~X11PointerSampler() override {
        XCloseDisplay(m_display);
        ::close(m_wake);
    }

    std::optional<PointerInWindow> read(std::uint64_t window) override {
        // The motion reported so far is what this reading sees.
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
        }
        if (window == 0) return std::nullopt;
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        if (!XQueryPointer(m_display, static_cast<Window>(window), &root, &child, &rx, &ry, &wx, &wy, &mask))
            return std::nullopt;  // the pointer is on another screen, or the window is gone
        // A move or resize of the window under a still pointer wakes a wait as well.
        if (window != m_window && m_raw_motion)
            XSelectInput(m_display, static_cast<Window>(window), StructureNotifyMask);
        if (window != m_window || wx != m_last.x || wy != m_last.y || m_last.width == 0) {
            Window geometry_root = 0;
            int gx = 0, gy = 0;
            unsigned width = 0, height = 0, border = 0, depth = 0;
            if (!XGetGeometry(m_display, static_cast<Window>(window), &geometry_root, &gx, &gy, &width, &height,
                              &border, &depth))
                return std::nullopt;
            m_window = window;
            m_last = {wx, wy, static_cast<int>(width), static_cast<int>(height)};
        }
        return m_last;
    }

    void wait_for_motion(std::chrono::milliseconds at_most) override {
        // Motion read off the connection during the last reading is already queued.
        if (m_raw_motion && XEventsQueued(m_display, QueuedAfterFlush) > 0) return;
        // Without raw motion the pointer may have moved at any time: wait one sampling period.
        if (!m_raw_motion) at_most = std::min(at_most, kBlindWait);
        pollfd fds[2] = {{m_wake, POLLIN, 0}, {ConnectionNumber(m_display), POLLIN, 0}};
        int n = m_raw_motion ? 2 : 1;
        while (::poll(fds, n, static_cast<int>(at_most.count())) < 0 && errno == EINTR) {
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            (void)!::read(m_wake, &count, sizeof count);
        }
    }

    void interrupt() override {
        std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }

private:
    Display* m_display;
    bool m_raw_motion;
    int m_wake;
    std::uint64_t m_window = 0;
    PointerInWindow m_last;
};

}  // namespace

Result<std::unique_ptr<PointerSampler>> open_desktop_pointer_sampler() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return fail("cannot open the X display");
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        XCloseDisplay(display);
        return fail("cannot make the sampler's wake-up descriptor");
    }
    bool raw_motion = select_raw_events(display, XI_RawMotion).has_value();
    return std::unique_ptr<PointerSampler>(new X11PointerSampler(display, raw_motion, wake));
}

}  // namespace tovalin::platform
