// The real program under Xvfb: the global shortcut maps the overlay, a drag and a double click
// copy the selection to the clipboard, Escape cancels, and a stored shortcut that another
// client holds falls back to the default one at start-up.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status
#undef None
#undef Bool
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "screenshots/png.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"
#include "support/x11_root_paint.hpp"
#include "support/x11_windows.hpp"

using namespace tovalin;
using namespace tovalin::testing;
using namespace std::chrono_literals;

namespace {

void xdotool(const std::string& args) {
    ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

// The title the overlay's page gives its window.
const std::string kOverlay = "Tovalin screenshot";

// The program started in `home`, once its boot has presented the control panel (which takes the
// focus: a shortcut comes after it).
bool booted(const TempHome& home) {
    return eventually([&] { return log_has(home, "[boot] boot pipeline ready"); }, 30s);
}

bool overlay_mapped(const ChildProcess& app, const std::string& title) {
    auto w = x_window_titled(app.pid(), title);
    return w && w->mapped;
}

// Another client holding a key combination on the root window.
class KeyHolder {
public:
    KeyHolder(KeySym sym, unsigned modifiers) : m_display(XOpenDisplay(nullptr)) {
        if (!m_display) return;
        KeyCode code = XKeysymToKeycode(m_display, sym);
        for (unsigned lock : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
            XGrabKey(m_display, code, modifiers | lock, DefaultRootWindow(m_display), False, GrabModeAsync,
                     GrabModeAsync);
        XSync(m_display, False);
    }
    ~KeyHolder() {
        if (m_display) XCloseDisplay(m_display);
    }

private:
    Display* m_display;
};

}  // namespace

TEST(ScreenshotApp, ShortcutCopySelectionEscapeAndAFallbackShortcut) {
    RootPaint paint({{0, 0, 1920, 1080, 64, 64, 64}, {100, 100, 200, 150, 240, 120, 10}});
    ASSERT_TRUE(paint.ok());
    TempHome home;
    const std::string& overlay = kOverlay;
    {
        ChildProcess app({tovalin_exe()});
        ASSERT_TRUE(booted(home)) << read_text(home.log_file());

        xdotool("key ctrl+shift+s");
        ASSERT_TRUE(eventually([&] { return overlay_mapped(app, overlay); }, 20s));
        xdotool("mousemove 100 100 mousedown 1 mousemove 200 180 mousemove 300 250 mouseup 1");
        xdotool("mousemove 200 200 click --repeat 2 --delay 80 1");
        ASSERT_TRUE(eventually([&] { return !overlay_mapped(app, overlay); }, 20s));

        // The clipboard holds the selection while the program runs.
        std::string png;
        ASSERT_TRUE(eventually(
            [&] {
                png = output_of("xclip -selection clipboard -t image/png -o 2>/dev/null");
                return !png.empty();
            },
            10s));
        auto image = decode_png(png);
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->width, 200u);
        EXPECT_EQ(image->height, 150u);
        EXPECT_EQ(std::vector<std::uint8_t>(image->pixels.begin(), image->pixels.begin() + 4),
                  (std::vector<std::uint8_t>{240, 120, 10, 255}));

        // Escape cancels a second screenshot.
        xdotool("key ctrl+shift+s");
        ASSERT_TRUE(eventually([&] { return overlay_mapped(app, overlay); }, 20s));
        xdotool("key Escape");
        EXPECT_TRUE(eventually([&] { return !overlay_mapped(app, overlay); }, 20s));
        app.terminate();
        // Gone before the next launch, which would otherwise hand over to it.
        ASSERT_TRUE(app.wait(30s).has_value());
    }

    // A stored shortcut that another client holds: the default one is registered instead.
    auto db = home.data_dir() / "tovalin.sqlite3";
    ASSERT_EQ(
        std::system(
            ("sqlite3 '" + db.string() + "' \"UPDATE preferences SET screenshot_shortcut='Ctrl+Alt+X'\"").c_str()),
        0);
    KeyHolder holder(XK_x, ControlMask | Mod1Mask);
    auto before = read_text(home.log_file()).size();
    ChildProcess app({tovalin_exe()});
    ASSERT_TRUE(eventually(
        [&] { return read_text(home.log_file()).find("[boot] boot pipeline ready", before) != std::string::npos; },
        30s))
        << read_text(home.log_file()).substr(before);
    EXPECT_TRUE(log_has(home, "screenshot-shortcut-fallback stored=\"Ctrl+Alt+X\""))
        << read_text(home.log_file()).substr(before);
    xdotool("key ctrl+shift+s");
    EXPECT_TRUE(eventually([&] { return overlay_mapped(app, overlay); }, 20s));
    xdotool("key Escape");
    EXPECT_TRUE(eventually([&] { return !overlay_mapped(app, overlay); }, 20s));
    app.terminate();
    app.wait(10s);
}

// The first Escape after the overlay appears closes it, every time.
TEST(ScreenshotApp, TheFirstEscapeClosesTheOverlayEveryTime) {
    RootPaint paint({{0, 0, 1920, 1080, 64, 64, 64}});
    ASSERT_TRUE(paint.ok());
    TempHome home;
    const std::string& overlay = kOverlay;
    ChildProcess app({tovalin_exe()});
    ASSERT_TRUE(booted(home)) << read_text(home.log_file());
    int closed = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        xdotool("key ctrl+shift+s");
        ASSERT_TRUE(eventually([&] { return overlay_mapped(app, overlay); }, 20s)) << "attempt " << attempt;
        xdotool("key Escape");
        if (eventually([&] { return !overlay_mapped(app, overlay); }, 5s)) {
            ++closed;
            continue;
        }
        // Lost: a second one closes it, so the next attempt starts from the same place.
        xdotool("key Escape");
        ASSERT_TRUE(eventually([&] { return !overlay_mapped(app, overlay); }, 20s));
    }
    EXPECT_EQ(closed, 20);
    app.terminate();
    app.wait(10s);
}
