// Key-activity counter on X11: raw key-press events of every master device, selected on the
// root window through a display connection used by the polling thread alone.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>

#include <cerrno>
#undef Status
#undef None
#undef Bool

#include "platform/key_activity.hpp"
#include "platform/linux/x11_raw_events.hpp"

namespace tovalin::platform {

namespace {

class XInputKeyActivityCounter : public KeyActivityCounter {
public:
    XInputKeyActivityCounter(Display* display, int opcode) : m_display(display), m_opcode(opcode) {}
    ~XInputKeyActivityCounter() override { XCloseDisplay(m_display); }

    std::uint32_t read() override {
        // Only the event type is looked at; the event's data (the key) is never fetched.
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.xcookie.type == GenericEvent && event.xcookie.extension == m_opcode &&
                event.xcookie.evtype == XI_RawKeyPress)
                ++m_count;
        }
        return m_count;
    }

    void wait_for_activity() override {
        if (XEventsQueued(m_display, QueuedAfterFlush) > 0) return;
        pollfd connection{ConnectionNumber(m_display), POLLIN, 0};
        while (::poll(&connection, 1, -1) < 0 && errno == EINTR) {
        }
    }

private:
    Display* m_display;
    int m_opcode;
    std::uint32_t m_count = 0;
};

}  // namespace

Result<std::unique_ptr<KeyActivityCounter>> open_desktop_key_activity_counter() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return fail("cannot open the X display");
    auto opcode = select_raw_events(display, XI_RawKeyPress);
    if (!opcode) {
        XCloseDisplay(display);
        return fail(opcode.error());
    }
    return std::unique_ptr<KeyActivityCounter>(new XInputKeyActivityCounter(display, *opcode));
}

}  // namespace tovalin::platform
