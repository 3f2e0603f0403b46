// Cost of a screenshot's capture on the current X display, on one core: the grab of the whole
// screen (XShm and XGetImage), PNG encoding with libpng's defaults and with the settings the
// program uses, Base64, and the sizes. The screen shows a generated picture first: flat
// areas, lines of text and a block of noise. Run under Xvfb at 1920x1080 and 3840x2160
// (bench/screenshot.sh does both).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sched.h>
#undef Status
#undef None
#undef Bool

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "core/base64.hpp"
#include "platform/screen_capture.hpp"
#include "screenshots/png.hpp"

using namespace tovalin;

namespace {

void paint_picture(Display* d) {
    int screen = DefaultScreen(d);
    Window root = RootWindow(d, screen);
    int w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
    Pixmap pixmap = XCreatePixmap(d, root, w, h, DefaultDepth(d, screen));
    GC gc = XCreateGC(d, pixmap, 0, nullptr);
    // Flat areas: a desktop background, panels and windows.
    const unsigned long colours[] = {0x2d3142, 0xf5f3ef, 0xffffff, 0x4edfa6, 0x1d9668, 0xe8e8e8};
    XSetForeground(d, gc, 0x3a506b);
    XFillRectangle(d, pixmap, gc, 0, 0, w, h);
    for (int i = 0; i < 6; ++i) {
        XSetForeground(d, gc, colours[i]);
        XFillRectangle(d, pixmap, gc, w / 12 * (i + 1), h / 10 * (i % 3 + 1), w / 3, h / 3);
    }
    // Text: lines of characters over the light windows.
    XSetForeground(d, gc, 0x111111);
    std::string line = "The quick brown fox jumps over the lazy dog 0123456789 — screenshot benchmark text";
    for (int y = h / 10 + 14; y < h * 2 / 3; y += 15)
        XDrawString(d, pixmap, gc, w / 12 + 8, y, line.c_str(), static_cast<int>(line.size()));
    // Noise: a photo-like block.
    int nw = w / 4, nh = h / 4;
    XImage* noise = XGetImage(d, pixmap, 0, 0, nw, nh, AllPlanes, ZPixmap);
    std::mt19937 random(7);
    for (int y = 0; y < nh; ++y)
        for (int x = 0; x < nw; ++x) XPutPixel(noise, x, y, random() & 0xffffff);
    XPutImage(d, pixmap, gc, noise, 0, 0, w - nw - 20, h - nh - 20, nw, nh);
    XDestroyImage(noise);
    XSetWindowBackgroundPixmap(d, root, pixmap);
    XClearWindow(d, root);
    XFreeGC(d, gc);
    XFreePixmap(d, pixmap);
    XSync(d, False);
}

// The best of `rounds` runs, in milliseconds.
double best_ms(int rounds, const std::function<void()>& fn) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main() {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    sched_setaffinity(0, sizeof one, &one);

    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    paint_picture(d);
    int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
    platform::Rect screen{0, 0, double(w), double(h)};
    std::printf("screen %dx%d, one core, best of 5\n", w, h);

    platform::RgbaImage image;
    for (auto [name, method] :
         {std::pair{"XShm", platform::X11GrabMethod::Shm}, std::pair{"XGetImage", platform::X11GrabMethod::GetImage}}) {
        auto capture = platform::make_x11_screen_capture(method);
        bool ok = true;
        double ms = best_ms(5, [&] {
            auto grabbed = capture->grab(screen);
            if (!grabbed)
                ok = false;
            else
                image = std::move(*grabbed);
        });
        std::printf("grab %-10s %8.1f ms%s\n", name, ms, ok ? "" : " (failed)");
    }

    struct Setting {
        const char* name;
        PngOptions options;
    } settings[] = {
        {"libpng defaults (all filters, default strategy, level 6)", {PngFilter::All, PngStrategy::Default, 6}},
        {"Sub + RLE, level 6 (used)", PngOptions{}},
        {"Sub + RLE, level 1", {PngFilter::Sub, PngStrategy::Rle, 1}},
        {"None + RLE, level 1", {PngFilter::None, PngStrategy::Rle, 1}},
        {"Up + default strategy, level 1", {PngFilter::Up, PngStrategy::Default, 1}},
    };
    std::string used;
    for (const auto& s : settings) {
        std::string png;
        double ms = best_ms(5, [&] { png = encode_png(image, s.options).value_or(""); });
        std::printf("encode %-58s %8.1f ms %9zu bytes\n", s.name, ms, png.size());
        if (used.empty() && s.options.filter == PngFilter::Sub && s.options.level == PngOptions{}.level) used = png;
    }
    std::string text;
    double b64 = best_ms(5, [&] { text = base64_encode(used); });
    std::printf("base64 %-58s %8.1f ms %9zu bytes\n", "of the used PNG", b64, text.size());
    XCloseDisplay(d);
    return 0;
}
