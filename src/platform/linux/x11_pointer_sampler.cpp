// Pointer sampling on X11: one XQueryPointer on the root window per reading, over a display
// connection used by the sampling thread alone.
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

    std::optional<std::pair<int, int>> read() override {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        if (!XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rx, &ry, &wx, &wy, &mask))
            return std::nullopt;  // the pointer is on another screen
        return std::pair{rx, ry};
    }

private:
    Display* m_display;
};

}  // namespace

Result<std::unique_ptr<PointerSampler>> open_desktop_pointer_sampler() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return fail("cannot open the X display");
    return std::unique_ptr<PointerSampler>(new X11PointerSampler(display));
}

}  // namespace tovalin::platform
