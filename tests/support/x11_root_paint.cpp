/*
 * Draws the blocks in order into an off-screen pixmap as large as the screen, makes it the root
 * window's background, and keeps the connection open until destruction.
 */
#include "support/x11_root_paint.hpp"

#include <X11/Xlib.h>

namespace tovalin::testing {

RootPaint::RootPaint(const std::vector<ColourBlock>& blocks) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    m_display = d;
    int screen = DefaultScreen(d);
    Window root = RootWindow(d, screen);
    auto width = static_cast<unsigned>(DisplayWidth(d, screen));
    auto height = static_cast<unsigned>(DisplayHeight(d, screen));
    Pixmap pixmap = XCreatePixmap(d, root, width, height, static_cast<unsigned>(DefaultDepth(d, screen)));
    GC gc = XCreateGC(d, pixmap, 0, nullptr);
    for (const auto& b : blocks) {
        // TrueColor at depth 24: 0xRRGGBB.
        XSetForeground(d, gc, (unsigned long)b.r << 16 | (unsigned long)b.g << 8 | b.b);
        XFillRectangle(d, pixmap, gc, b.x, b.y, static_cast<unsigned>(b.width), static_cast<unsigned>(b.height));
    }
    XSetWindowBackgroundPixmap(d, root, pixmap);
    // Setting a background does not repaint the window; clearing it does.
    XClearWindow(d, root);
    XFreeGC(d, gc);
    // The server keeps the background for the window, so the client's handle can go now.
    XFreePixmap(d, pixmap);
    XSync(d, False);
}

RootPaint::~RootPaint() {
    if (m_display) XCloseDisplay(static_cast<Display*>(m_display));
}

}  // namespace tovalin::testing
