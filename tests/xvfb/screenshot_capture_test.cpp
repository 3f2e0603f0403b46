// Screenshots in the real shell on an X server: the grab of the display under the pet with
// known colour blocks, the overlay placed over that display and kept hidden until its page
// has drawn the capture, a scaled desktop, and two monitors.
#include <X11/Xlib.h>
#undef Status
#undef None
#undef Bool
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "app/save_dialog.hpp"
#include "core/base64.hpp"
#include "core/runtime.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "program/bridge/dispatcher.hpp"
#include "program/config.hpp"
#include "screenshots/commands.hpp"
#include "screenshots/png.hpp"
#include "screenshots/screenshots.hpp"
#include "support/dummy_x_server.hpp"
#include "support/gtk_shell_run.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"
#include "support/x11_root_paint.hpp"
#include "support/x11_windows.hpp"
#include "window/geometry.hpp"

using namespace tovalin;
using tovalin::testing::ColourBlock;
using tovalin::testing::ShellRun;

namespace {

// Drives the real GTK shell against an X server and checks what a screenshot contains, where its
// overlay goes, what the save dialog answers and how a pinned picture is dragged. The capture
// tests paint the root window first, start the shell, place the pet to choose the display, and
// then read back the payload left in the app's screenshot state. The checks run inside the
// callback given to run_in_gtk_shell, so they must pump the main loop themselves whenever they
// wait for a window, a page or a coroutine. DISPLAY and GDK_SCALE belong to the whole process, so
// a test that changes one does it before the shell starts.
struct Capture {
    platform::RgbaImage image;
    double scale = 0;
};

// Starts a screenshot as the shortcut does and runs the main loop until it has ended.
Result<Capture> screenshot(ShellRun& run, App& app) {
    // The flag and the result are shared with the coroutine, which may still be running when the
    // wait below gives up and this function returns.
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto outcome = std::make_shared<Status>();
    app.runtime().spawn([&app, done, outcome]() -> asio::awaitable<void> {
        *outcome = co_await take_screenshot(app);
        // Set after the result is written: whoever sees the flag true can also read the finished
        // outcome.
        done->store(true);
    });
    if (!run.pump_until([&] { return done->load(); }, 20000)) return fail("the screenshot did not end");
    if (!*outcome) return fail(outcome->error());
    // The image is taken from the data URL handed to the overlay page, so the pixel checks cover
    // the PNG encoding as well as the grab.
    auto payload = screenshot_state(app).capture.peek();
    if (!payload) return fail("no payload");
    auto png = decode_png_data_url(app, "en", payload->image_data_url);
    if (!png) return fail(png.error());
    auto image = decode_png(*png);
    if (!image) return fail(image.error());
    return Capture{std::move(*image), payload->scale_factor};
}

// Four bytes per pixel in rows without padding, and no bounds check: x and y must lie inside the
// image. In a 1920 × 1080 image, (1919, 1079) starts at (1079 × 1920 + 1919) × 4 = 8294396, the
// last four of 8294400 bytes.
std::vector<std::uint8_t> pixel(const platform::RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    auto at = (std::size_t(y) * image.width + x) * 4;
    return {image.pixels.begin() + at, image.pixels.begin() + at + 4};
}

// Looks at the fourth byte of each pixel, from index 3 on. An image with no pixels passes, so the
// size has to be checked separately.
bool all_opaque(const platform::RgbaImage& image) {
    for (std::size_t i = 3; i < image.pixels.size(); i += 4)
        if (image.pixels[i] != 255) return false;
    return true;
}

// Position is in logical points, and the pet's place decides which display is captured. The move
// takes effect only as the main loop runs, hence the wait for the exact position before any
// screenshot. ASSERT macros return from the enclosing function, so this one has to stay void.
void put_pet(ShellRun& run, App& app, double x, double y) {
    ASSERT_TRUE(app.windows().show(kPetLabel));
    ASSERT_TRUE(app.windows().set_position(kPetLabel, {x, y}));
    ASSERT_TRUE(run.pump_until([&] {
        auto r = window_logical_rect(app, kPetLabel);
        return r && r->x == x && r->y == y;
    }));
}

// Holds the overlay page's readiness call until the check has looked at the window.
struct ReadyGate {
    std::optional<platform::Invocation> held;
    bool intercept(App&, platform::Invocation& inv) {
        // Only the first readiness call is held. The optional still counts as filled after its
        // content is moved out, so later calls go through as usual.
        if (inv.command != "screenshot_ready" || held) return false;
        held = std::move(inv);
        return true;
    }
};

}  // namespace

TEST(ScreenshotCapture, DisplayUnderThePetWithKnownBlocksAndTheOverlayHiddenUntilReady) {
    // Each block is x, y, width, height and then red, green, blue; the small blocks lie on top of
    // the grey one that fills the screen. The three channels differ within each small block, so
    // swapped channels would show.
    tovalin::testing::RootPaint paint({{0, 0, 1920, 1080, 64, 64, 64},
                                       {0, 0, 200, 150, 250, 20, 30},
                                       {1700, 900, 220, 180, 10, 40, 230},
                                       {1000, 1000, 100, 80, 30, 220, 90}});
    ASSERT_TRUE(paint.ok());
    tovalin::testing::TempHome home;
    auto context = make_application_context();
    // Declared outside the run because the invocation handler refers to it for as long as the
    // shell is running.
    ReadyGate gate;
    int code = tovalin::testing::run_in_gtk_shell(
        context,
        [&](platform::GtkShell& shell, App& app) {
            ShellRun run{shell};
            // The held readiness call is dispatched by hand later and needs its command registered
            // by then.
            register_commands(app, declare_screenshots_commands);
            put_pet(run, app, 700, 300);
            auto shot = screenshot(run, app);
            ASSERT_TRUE(shot) << shot.error();
            const auto& image = shot->image;
            EXPECT_EQ(image.width, 1920u);
            EXPECT_EQ(image.height, 1080u);
            EXPECT_EQ(shot->scale, 1.0);
            EXPECT_TRUE(all_opaque(image));
            using Px = std::vector<std::uint8_t>;
            EXPECT_EQ(pixel(image, 10, 10), (Px{250, 20, 30, 255}));
            // The last pixel of the 200 × 150 block; an image shifted left or up by one pixel
            // would show grey here.
            EXPECT_EQ(pixel(image, 199, 149), (Px{250, 20, 30, 255}));
            // The second block ends at 1700 + 220 = 1920 and 900 + 180 = 1080, so this is both its
            // last pixel and the screen's.
            EXPECT_EQ(pixel(image, 1919, 1079), (Px{10, 40, 230, 255}));
            EXPECT_EQ(pixel(image, 1050, 1040), (Px{30, 220, 90, 255}));
            EXPECT_EQ(pixel(image, 300, 1000), (Px{64, 64, 64, 255}));

            // The overlay covers the display and stays hidden until its page is ready.
            EXPECT_EQ(app.windows().size(kScreenshotLabel).value(), (platform::Size{1920, 1080}));
            EXPECT_EQ(app.windows().position(kScreenshotLabel).value(), (platform::Point{0, 0}));
            // Once the call is held, the page has asked to be shown but the command has not run,
            // so a window visible at this point was shown too early.
            ASSERT_TRUE(run.pump_until([&] { return gate.held.has_value(); }, 20000));
            EXPECT_FALSE(app.windows().is_visible(kScreenshotLabel).value());
            ASSERT_TRUE(tovalin::dispatch_invoke(app, std::move(*gate.held)));
            EXPECT_TRUE(run.pump_until([&] { return app.windows().is_visible(kScreenshotLabel).value_or(false); }));

            // A window-manager close of the overlay cancels the screenshot.
            ASSERT_TRUE(shell.request_close(kScreenshotLabel));
            EXPECT_TRUE(run.pump_until([&] { return !screenshot_state(app).in_progress.load(); }));
            EXPECT_TRUE(app.windows().exists(kScreenshotLabel));
            EXPECT_FALSE(app.windows().is_visible(kScreenshotLabel).value());
        },
        [&](App& app, platform::Invocation& inv) { return gate.intercept(app, inv); });
    EXPECT_EQ(code, 7);
}

// GDK's scale 2: the display is 960 × 540 points of 1920 × 1080 pixels.
TEST(ScreenshotCapture, ScaledDesktop) {
    // Set before the shell starts, since GDK takes the scale from the environment when it opens
    // the display.
    setenv("GDK_SCALE", "2", 1);
    tovalin::testing::RootPaint paint({{0, 0, 1920, 1080, 200, 180, 20}});
    ASSERT_TRUE(paint.ok());
    tovalin::testing::TempHome home;
    auto context = make_application_context();
    int code = tovalin::testing::run_in_gtk_shell(context, [&](platform::GtkShell& shell, App& app) {
        ShellRun run{shell};
        // The control panel, at twice its size, would cover the whole screen.
        ASSERT_TRUE(app.windows().hide(kControlPanelLabel));
        // Hiding reaches the X server only as the loop runs. The grab must wait until the panel is
        // unmapped or gone, or its pixels could be in the picture.
        ASSERT_TRUE(run.pump_until([&] {
            auto w = tovalin::testing::x_window_titled(getpid(), context.window(kControlPanelLabel)->title);
            return !w || !w->mapped;
        }));
        put_pet(run, app, 300, 200);
        auto shot = screenshot(run, app);
        ASSERT_TRUE(shot) << shot.error();
        // The image is measured in pixels and the overlay below in points: 960 × 2 = 1920 and 540
        // × 2 = 1080.
        EXPECT_EQ(shot->image.width, 1920u);
        EXPECT_EQ(shot->image.height, 1080u);
        EXPECT_EQ(shot->scale, 2.0);
        EXPECT_EQ(pixel(shot->image, 1900, 20), (std::vector<std::uint8_t>{200, 180, 20, 255}));
        EXPECT_EQ(app.windows().size(kScreenshotLabel).value(), (platform::Size{960, 540}));
    });
    // Later tests in this process would otherwise start at scale 2.
    unsetenv("GDK_SCALE");
    EXPECT_EQ(code, 7);
}

// Two monitors on a server of the test's own: the pet on the second captures that one only.
TEST(ScreenshotCapture, PetOnTheSecondMonitor) {
    tovalin::testing::DummyXServer server({{0, 0, 1280, 1024}, {1280, 100, 1024, 768}});
    ASSERT_EQ(server.error(), "");
    // Copied into a string because the pointer from getenv may no longer hold once setenv replaces
    // the variable.
    std::optional<std::string> saved_display;
    if (const char* d = std::getenv("DISPLAY")) saved_display = d;
    setenv("DISPLAY", server.display().c_str(), 1);
    {
        // The root spans both monitors: 1280 + 1024 = 2304 wide and 1024 high, as the second ends
        // at 100 + 768 = 868. Red lies left of, above and below the blue monitor, so a wrong
        // offset brings red into the image.
        tovalin::testing::RootPaint paint({{0, 0, 2304, 1024, 250, 20, 30}, {1280, 100, 1024, 768, 10, 40, 230}});
        ASSERT_TRUE(paint.ok());
        tovalin::testing::TempHome home;
        auto context = make_application_context();
        int code = tovalin::testing::run_in_gtk_shell(context, [&](platform::GtkShell& shell, App& app) {
            ShellRun run{shell};
            // Inside the second monitor, which covers x 1280 to 2303 and y 100 to 867.
            put_pet(run, app, 1700, 500);
            auto shot = screenshot(run, app);
            ASSERT_TRUE(shot) << shot.error();
            EXPECT_EQ(shot->image.width, 1024u);
            EXPECT_EQ(shot->image.height, 768u);
            EXPECT_EQ(shot->scale, 1.0);
            using Px = std::vector<std::uint8_t>;
            // Image coordinates start at the monitor's corner: (0, 0) is (1280, 100) on the root,
            // and (1023, 767) is (2303, 867).
            EXPECT_EQ(pixel(shot->image, 0, 0), (Px{10, 40, 230, 255}));
            EXPECT_EQ(pixel(shot->image, 1023, 767), (Px{10, 40, 230, 255}));
            EXPECT_EQ(app.windows().size(kScreenshotLabel).value(), (platform::Size{1024, 768}));
            EXPECT_EQ(app.windows().position(kScreenshotLabel).value(), (platform::Point{1280, 100}));
        });
        EXPECT_EQ(code, 7);
    }
    if (saved_display) setenv("DISPLAY", saved_display->c_str(), 1);
}

// The system's save dialog, once for real: a typed path is the answer, Escape is a cancel.
TEST(ScreenshotSaveDialog, TypedPathAndEscape) {
    tovalin::testing::TempHome home;
    auto context = make_application_context();
    int code = tovalin::testing::run_in_gtk_shell(context, [&](platform::GtkShell& shell, App& app) {
        ShellRun run{shell};
        auto& dialog = save_dialog(app);
        // The dialog is recognised as a mapped window of this process that is not in this list.
        // Both calls of ask compare with the same list.
        auto before = tovalin::testing::x_windows_of(getpid());
        // Opens the dialog, sends it the keys and waits for the answer. An empty result means that
        // no window appeared, xdotool failed or no answer came in time.
        auto ask = [&](const std::string& keys) -> std::optional<platform::SaveDialogAnswer> {
            std::optional<platform::SaveDialogAnswer> answer;
            dialog.ask_path({"Tovalin-screenshot.png", {"PNG", "png"}, std::nullopt},
                            [&](platform::SaveDialogAnswer a) { answer = std::move(a); });
            std::optional<tovalin::testing::XWindowInfo> opened;
            if (!run.pump_until(
                    [&] {
                        for (const auto& w : tovalin::testing::x_windows_of(getpid())) {
                            bool known = false;
                            for (const auto& b : before) known |= b.id == w.id;
                            if (!known && w.mapped) opened = w;
                        }
                        return opened.has_value();
                    },
                    20000))
                return std::nullopt;
            // The keys go into a shell command unquoted, which lets the caller chain a second
            // xdotool with &&.
            std::string command = fmt::format("xdotool windowfocus --sync {} {}", opened->id, keys);
            // The main loop stands still while this runs; the dialog handles the key events in the
            // pump that follows.
            if (std::system(command.c_str()) != 0) return std::nullopt;
            run.pump_until([&] { return answer.has_value(); }, 20000);
            return answer;
        };
        auto target = home.path() / "smoke.png";
        // Ctrl+A selects the suggested name so that the typed path replaces it. Return needs an
        // xdotool of its own, because type would take the remaining words as text.
        auto typed = ask(fmt::format("key ctrl+a type '{}'", target.string()) + " && xdotool key Return");
        // Three layers are unwrapped in turn: an answer came, it is not an error, and it holds a
        // path. A cancel passes the first two and has no path.
        ASSERT_TRUE(typed);
        ASSERT_TRUE(*typed) << typed->error();
        ASSERT_TRUE(**typed);
        EXPECT_EQ(***typed, target);
        auto cancelled = ask("key Escape");
        ASSERT_TRUE(cancelled);
        ASSERT_TRUE(*cancelled);
        EXPECT_FALSE(**cancelled);
    });
    EXPECT_EQ(code, 7);
}

namespace {

// Mapped input-only windows on the root: GTK shows one for as long as it moves a window
// itself (there is no window manager to do it).
int input_only_windows() {
    // A connection of its own asks the server directly, apart from GDK's; -1 means it could not be
    // opened.
    Display* d = XOpenDisplay(nullptr);
    if (!d) return -1;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    int found = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attrs;
            if (XGetWindowAttributes(d, children[i], &attrs) && attrs.c_class == InputOnly &&
                attrs.map_state == IsViewable)
                ++found;
        }
        XFree(children);
    }
    XCloseDisplay(d);
    return found;
}

}  // namespace

// The pin page drags its window: a press on the picture hands the drag to the shell, and the
// window follows the pointer until the button is released.
TEST(ScreenshotPinWindow, DragsWithThePointer) {
    tovalin::testing::TempHome home;
    auto context = make_application_context();
    int code = tovalin::testing::run_in_gtk_shell(context, [&](platform::GtkShell& shell, App& app) {
        ShellRun run{shell};
        register_commands(app, declare_screenshots_commands);
        auto& ws = app.windows();
        // 4 × 4 pixels of four bytes make the 64 bytes.
        auto png = encode_png(platform::RgbaImage{4, 4, std::vector<std::uint8_t>(64, 200)}).value();
        ScreenshotPayload payload{std::string(kPngDataUrlPrefix) + base64_encode(png), 1.0};
        // Stored before the window is shown, and the wait below for the image element confirms
        // that the page has picked it up.
        screenshot_state(app).pin.store(payload);
        ASSERT_TRUE(ws.set_size(kScreenshotPinLabel, {200, 150}));
        ASSERT_TRUE(ws.set_position(kScreenshotPinLabel, {300, 300}));
        ASSERT_TRUE(ws.show(kScreenshotPinLabel));
        ASSERT_TRUE(run.wait_for(kScreenshotPinLabel, "return !!document.querySelector('.screenshot-pin__image')"));
        ASSERT_TRUE(run.pump_until([&] {
            return ws.position(kScreenshotPinLabel).value() == platform::Point{300, 300};
        }));

        // True only for exit status 0; a tool that has not ended within ten seconds counts as
        // failed.
        auto xdotool = [&](std::vector<std::string> args) {
            args.insert(args.begin(), "xdotool");
            tovalin::testing::ChildProcess tool(args);
            return tool.wait(std::chrono::seconds(10)) == 0;
        };
        // The middle of the window: 300 + 200 / 2 = 400 and 300 + 150 / 2 = 375.
        ASSERT_TRUE(xdotool({"mousemove", "400", "375"}));
        // Counted before the press, so that the start and the end of the drag show as a change
        // from this number.
        const int idle = input_only_windows();
        ASSERT_TRUE(xdotool({"mousedown", "1"}));
        // The pointer must not move before the shell has taken over the drag, or the window would
        // miss part of the way.
        ASSERT_TRUE(run.pump_until([&] { return input_only_windows() > idle; }));
        // Five steps of 30 and 20 move the pointer by 150 and 100, which takes the window from
        // (300, 300) to (450, 400).
        for (int step = 1; step <= 5; ++step)
            ASSERT_TRUE(xdotool({"mousemove", std::to_string(400 + 30 * step), std::to_string(375 + 20 * step)}));
        EXPECT_TRUE(run.pump_until([&] {
            return ws.position(kScreenshotPinLabel).value() == platform::Point{450, 400};
        })) << ws.position(kScreenshotPinLabel).value().x
            << "," << ws.position(kScreenshotPinLabel).value().y;
        ASSERT_TRUE(xdotool({"mouseup", "1"}));
        // The count falling back shows that the drag has ended; only then is the resting position
        // checked.
        EXPECT_TRUE(run.pump_until([&] { return input_only_windows() == idle; }));
        EXPECT_EQ(ws.position(kScreenshotPinLabel).value(), (platform::Point{450, 400}));
    });
    EXPECT_EQ(code, 7);
}
