// Pointer sampling on X11 over a display connection used by the sampling thread alone: one
// XQueryPointer relative to the window per reading, and the window's geometry when the pointer
// moved against it. An error on this connection (the window destroyed between two readings)
// fails only that reading: GDK's error handler ignores displays it did not open.
#include <X11/Xlib.h>
#undef Status
#undef None
#undef Bool

#include "platform/pointer_sampler.hpp"

namespace tovalin::platform {

namespace {

class X11PointerSampler : public PointerSampler {
public:
    explicit X11PointerSampler(Display* display) : m_display(display) {}
    ~X11PointerSampler() override { XCloseDisplay(m_display); }

    std::optional<PointerInWindow> read(std::uint64_t window) override {
        if (window == 0) return std::nullopt;
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        if (!XQueryPointer(m_display, static_cast<Window>(window), &root, &child, &rx, &ry, &wx, &wy, &mask))
            return std::nullopt;  // the pointer is on another screen, or the window is gone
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

private:
    Display* m_display;
    std::uint64_t m_window = 0;
    PointerInWindow m_last;
};

}  // namespace

Result<std::unique_ptr<PointerSampler>> open_desktop_pointer_sampler() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return fail("cannot open the X display");
    return std::unique_ptr<PointerSampler>(new X11PointerSampler(display));
}

}  // namespace tovalin::platform
