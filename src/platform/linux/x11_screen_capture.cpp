/*
 * Copies a rectangle of the X root window into an RGBA image. Each grab opens its own display
 * connection, refuses XWayland, clips the rectangle to the screen and fetches the pixels through
 * shared memory or with XGetImage, as the chosen method and the display allow. Both ways end in
 * to_rgba, which uses the image's colour masks to put the channels in order. Between grabs only
 * the chosen method is kept.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#undef Status
#undef None
#undef Bool

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/screen_capture.hpp"

namespace tovalin::platform {

namespace {

// Where a channel sits in a pixel, from the image's mask: the shift to its lowest bit and its
// width, scaled to 8 bits.
struct Channel {
    int shift = 0;
    int bits = 8;
    unsigned long mask = 0;
    // Takes the set bits of the mask to be contiguous: 0xF800 gives shift 11 and 5 bits. A zero
    // mask keeps the defaults, and the channel then reads as 0.
    explicit Channel(unsigned long m) : mask(m) {
        if (m == 0) return;
        shift = std::countr_zero(m);
        bits = std::popcount(m);
    }
    std::uint8_t of(unsigned long pixel) const {
        unsigned long v = (pixel & mask) >> shift;
        if (bits == 8) return static_cast<std::uint8_t>(v);
        // Wider channels lose their low bits: for 10 bits, 1023 >> 2 is 255.
        if (bits > 8) return static_cast<std::uint8_t>(v >> (bits - 8));
        unsigned long max = (1ul << bits) - 1;
        // Narrower channels are stretched so that full stays full: for 5 bits, 31 gives 255 and 16
        // gives 16 * 255 / 31 = 131.
        return static_cast<std::uint8_t>(max ? v * 255 / max : 0);
    }
};

// RGBA rows from the X image by the visual's masks; alpha is 255 whatever the 4th byte holds.
RgbaImage to_rgba(XImage* image) {
    RgbaImage out;
    out.width = static_cast<std::uint32_t>(image->width);
    out.height = static_cast<std::uint32_t>(image->height);
    out.pixels.resize(std::size_t(out.width) * out.height * 4);
    Channel r(image->red_mask), g(image->green_mask), b(image->blue_mask);
    std::uint8_t* dst = out.pixels.data();
    // This layout can be read a word at a time and needs only shifts; any other depth or byte
    // order goes through XGetPixel, at one call per pixel.
    bool direct32 =
        image->bits_per_pixel == 32 && image->byte_order == LSBFirst && r.bits == 8 && g.bits == 8 && b.bits == 8;
    for (int y = 0; y < image->height; ++y) {
        if (direct32) {
            // Rows are found by bytes_per_line, which may include padding after the last pixel.
            const auto* row =
                reinterpret_cast<const std::uint32_t*>(image->data + std::size_t(y) * image->bytes_per_line);
            for (int x = 0; x < image->width; ++x) {
                std::uint32_t p = row[x];
                *dst++ = static_cast<std::uint8_t>(p >> r.shift);
                *dst++ = static_cast<std::uint8_t>(p >> g.shift);
                *dst++ = static_cast<std::uint8_t>(p >> b.shift);
                *dst++ = 255;
            }
        } else {
            for (int x = 0; x < image->width; ++x) {
                unsigned long p = XGetPixel(image, x, y);
                *dst++ = r.of(p);
                *dst++ = g.of(p);
                *dst++ = b.of(p);
                *dst++ = 255;
            }
        }
    }
    return out;
}

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// XShm needs shared memory with the server: only a display on this machine.
bool display_is_local(Display* d) {
    std::string_view name = DisplayString(d);
    // ":0" and "unix:0" pass; a forwarded display such as "localhost:10.0" does not.
    return name.starts_with(":") || name.starts_with("unix:");
}

Result<RgbaImage> grab_shm(Display* d, Window root, Visual* visual, int depth, int x, int y, int w, int h) {
    XShmSegmentInfo shm{};
    XImage* image = XShmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm,
                                    static_cast<unsigned>(w), static_cast<unsigned>(h));
    if (!image) return fail("XShmCreateImage failed");
    shm.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    if (shm.shmid < 0) {
        XDestroyImage(image);
        return fail("shmget failed: {}", std::strerror(errno));
    }
    shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    // Marked for removal at once: it goes away with the last detach, also if we crash.
    bool attached = shm.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d, &shm);
    // Makes sure the server has handled the attach before the segment is marked for removal.
    if (attached) XSync(d, False);
    shmctl(shm.shmid, IPC_RMID, nullptr);
    Result<RgbaImage> out = fail("XShmAttach failed");
    if (attached) {
        // The pixels are copied out by to_rgba here, while the segment is still mapped.
        if (XShmGetImage(d, root, image, x, y, AllPlanes))
            out = to_rgba(image);
        else
            out = fail("XShmGetImage failed");
        XShmDetach(d, &shm);
        XSync(d, False);
    }
    if (shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
    // The pixels lay in the segment that was just detached, so the image must not point at them
    // when it is destroyed.
    image->data = nullptr;
    XDestroyImage(image);
    return out;
}

// Here the pixels travel over the connection, so this also works for a remote display;
// XDestroyImage frees them together with the image.
Result<RgbaImage> grab_get_image(Display* d, Window root, int x, int y, int w, int h) {
    XImage* image = XGetImage(d, root, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!image) return fail("XGetImage failed");
    auto out = to_rgba(image);
    XDestroyImage(image);
    return out;
}

class X11ScreenCapture : public ScreenCapture {
public:
    explicit X11ScreenCapture(X11GrabMethod method) : m_method(method) {}

    // X11 has no capture permission: every client may read the root window.
    bool has_access() override { return true; }
    bool request_access() override { return true; }
    void open_access_settings() override {}

    Result<RgbaImage> grab(const Rect& physical) override {
        std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
        if (!display) return fail("cannot open the X display");
        Display* d = display.get();
        int opcode = 0, event = 0, error = 0;
        if (XQueryExtension(d, "XWAYLAND", &opcode, &event, &error))
            return fail("the X server is XWayland, whose root window does not show Wayland windows");
        Window root = DefaultRootWindow(d);
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(d, root, &attrs)) return fail("cannot read the root window");
        // Inside the root window only: anything else is a protocol error.
        int x0 = std::clamp(static_cast<int>(std::lround(physical.x)), 0, attrs.width);
        int y0 = std::clamp(static_cast<int>(std::lround(physical.y)), 0, attrs.height);
        // The far edge is rounded, not the width, so adjoining rectangles neither overlap nor
        // leave a gap: x 10.4 with width 100.4 ends at 111. On a root 1920 wide, x 1800 with width
        // 300 is cut at 1920 and comes out 120 wide.
        int x1 = std::clamp(static_cast<int>(std::lround(physical.x + physical.width)), 0, attrs.width);
        int y1 = std::clamp(static_cast<int>(std::lround(physical.y + physical.height)), 0, attrs.height);
        // A rectangle that rounds to nothing ends here too, since X refuses a zero width or
        // height.
        if (x1 <= x0 || y1 <= y0) return fail("the display lies outside the screen");
        bool shm = m_method != X11GrabMethod::GetImage && display_is_local(d) && XShmQueryExtension(d);
        if (m_method == X11GrabMethod::Shm && !shm) return fail("XShm is not available");
        if (shm) {
            auto image = grab_shm(d, root, attrs.visual, attrs.depth, x0, y0, x1 - x0, y1 - y0);
            // Only an explicit Shm request returns its failure; otherwise a failed shared-memory
            // grab falls through to XGetImage.
            if (image || m_method == X11GrabMethod::Shm) return image;
        }
        return grab_get_image(d, root, x0, y0, x1 - x0, y1 - y0);
    }

private:
    X11GrabMethod m_method;
};

}  // namespace

std::unique_ptr<ScreenCapture> make_x11_screen_capture(X11GrabMethod method) {
    return std::make_unique<X11ScreenCapture>(method);
}

}  // namespace tovalin::platform
