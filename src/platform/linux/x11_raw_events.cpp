/*
 * Turns on one kind of XInput 2 raw event for a connection, after checking that the server has the
 * extension and speaks version 2.
 */
#include "platform/linux/x11_raw_events.hpp"

#include <X11/extensions/XInput2.h>

namespace tovalin::platform {

Result<int> select_raw_events(Display* display, int event_type) {
    int opcode = 0, first_event = 0, first_error = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &first_event, &first_error))
        return fail("the X server has no XInput extension");
    int major = 2, minor = 0;
    if (XIQueryVersion(display, &major, &minor) != Success) return fail("the X server has no XInput 2");
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, event_type);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    // Waits until the server has handled the selection, so it is in force on return.
    XSync(display, False);
    return opcode;
}

}  // namespace tovalin::platform
