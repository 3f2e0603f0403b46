// Screenshots against the in-memory shell and fake desktop facilities: the rules of display
// choice, scale and pin geometry, the shortcut, the capture's failures and every finish.
#include "screenshots/screenshots.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/update_gate.hpp"
#include "core/base64.hpp"
#include "core/fs.hpp"
#include "database/database.hpp"
#include "i18n/i18n.hpp"
#include "platform/memory/memory_autostart.hpp"
#include "platform/memory/memory_clipboard.hpp"
#include "platform/memory/memory_global_shortcuts.hpp"
#include "platform/memory/memory_save_dialog.hpp"
#include "platform/memory/memory_screen_capture.hpp"
#include "preferences/commands.hpp"
#include "preferences/launch_at_login.hpp"
#include "program/bridge/dispatcher.hpp"
#include "screenshots/commands.hpp"
#include "screenshots/png.hpp"
#include "support/app_harness.hpp"
#include "support/db_test_env.hpp"
#include "support/fakes.hpp"
#include "window/geometry.hpp"

namespace tovalin::test {
namespace {

using platform::Monitor;
using platform::Rect;

// ---------------------------------------------------------------- rules

TEST(ScreenshotDisplay, ChoiceByPetCentre) {
    // Monitor rectangles are in pixels while the tested positions are in points, so each rectangle
    // is divided by its scale first. "right" starts at 2880 / 2 = 1440 and ends at 1440 + 1920 =
    // 3360, which is why x = 3000 still hits it. A right edge is exclusive: 1439 belongs to "left"
    // and 1440 to "right".
    const std::vector<Monitor> monitors = {
        {"left", {0, 0, 2880, 1800}, {}, 2.0},      // 1440 × 900 points
        {"right", {2880, 0, 3840, 2160}, {}, 2.0},  // 1920 × 1080 points at x 1440
    };
    const auto primary = std::optional<Monitor>(monitors[0]);
    struct Case {
        int x, y;
        std::optional<std::string> name;
    } cases[] = {
        {10, 10, "left"},     {1439, 899, "left"}, {1440, 10, "right"},
        {3000, 500, "right"}, {-50, 10, "left"},  // off-screen: the primary display
        {9000, 9000, "left"},
    };
    for (const auto& c : cases) {
        auto chosen = display_under_point(monitors, primary, c.x, c.y);
        ASSERT_TRUE(chosen) << c.x;
        EXPECT_EQ(chosen->name, c.name) << c.x << "," << c.y;
    }
    // The primary display is the only fallback. Without one, a point outside the monitors gives no
    // display, and callers have to handle that.
    EXPECT_FALSE(display_under_point(monitors, std::nullopt, -50, 10));
    EXPECT_FALSE(display_under_point({}, std::nullopt, 0, 0));
}

TEST(ScreenshotDisplay, ScaleOverlayAndRounding) {
    // The factor is image width over display width, with the display width cut to a whole number
    // first: 1920.9 counts as 1920 and gives exactly 1. Zero, negative and NaN widths count as 1,
    // so the division is always defined and yields the image width itself.
    EXPECT_EQ(capture_scale_factor(2880, 1440), 2.0);
    EXPECT_EQ(capture_scale_factor(1920, 1920.9), 1920.0 / 1920);
    EXPECT_EQ(capture_scale_factor(1920, 0), 1920.0);
    EXPECT_EQ(capture_scale_factor(1920, 1), 1920.0);
    EXPECT_EQ(capture_scale_factor(1920, -5), 1920.0);
    EXPECT_EQ(capture_scale_factor(1920, std::nan("")), 1920.0);

    // Fractions are cut towards zero, not rounded down: -3.7 becomes -3, not -4.
    EXPECT_EQ(overlay_frame({10.9, -3.7, 1440.6, 900.2}), (Rect{10, -3, 1440, 900}));
    // Out-of-range values are clamped instead of overflowing. Positions have the signed 32-bit
    // range and sizes the unsigned one, so a width of -4 becomes 0 and a height of 1e11 becomes
    // 4294967295. NaN becomes 0.
    EXPECT_EQ(overlay_frame({std::nan(""), 1e12, -4, 1e11}), (Rect{0, 2147483647, 0, 4294967295}));

    // Unlike the overlay frame, this one rounds, with halves going away from zero on both sides.
    EXPECT_EQ(saturating_round_i32(2.5), 3);
    EXPECT_EQ(saturating_round_i32(-2.5), -3);
    EXPECT_EQ(saturating_round_i32(std::nan("")), 0);
    EXPECT_EQ(saturating_round_i32(1e300), 2147483647);
}

// A pin starts at its selection's size in points and is shrunk by one factor until it fits 80 % of
// the display, then raised to at least 80 by 60. A selection of 1000 by 500 on a 1000 by 1000
// display has to fit 800 by 800, so the factor is 0.8 and the result 800 by 400. The minimum is
// applied to each side alone: 20 by 10 pixels at scale 2 is 10 by 5 points and becomes 80 by 60,
// which no longer has the selection's proportions.
TEST(ScreenshotPin, Geometry) {
    struct Case {
        const char* what;
        double s, t, px, py, w, h;
        std::optional<PixelRect> selection;
        Rect expected;
    } cases[] = {
        {"20×10 at scale 2: minimum size at the corner",
         2,
         1,
         0,
         0,
         1440,
         900,
         PixelRect{100, 40, 20, 10},
         {50, 20, 80, 60}},
        {"no selection on 1440×900", 1, 1, 0, 0, 1440, 900, std::nullopt, {0, 0, 1152, 720}},
        {"overlay on a second display at scale 2", 2, 2, 2880, 200, 2880, 1800, std::nullopt, {1440, 100, 1152, 720}},
        {"wider than 80 % shrinks evenly", 1, 1, 0, 0, 1000, 1000, PixelRect{0, 0, 1000, 500}, {0, 0, 800, 400}},
        {"small enough keeps its size", 1, 1, 0, 0, 1000, 1000, PixelRect{5, 6, 300, 200}, {5, 6, 300, 200}},
        {"empty selection: k = 1, minimums", 1, 1, 0, 0, 1000, 1000, PixelRect{7, 8, 0, 0}, {7, 8, 80, 60}},
    };
    // The frame is compared exactly, without a tolerance, so the order of the floating-point steps
    // in pin_frame can matter to this test.
    for (const auto& c : cases) EXPECT_EQ(pin_frame(c.s, c.t, c.px, c.py, c.w, c.h, c.selection), c.expected) << c.what;
}

// Words are matched without regard to case, order or spaces around the plus sign, and the
// spellings KeyS and Digit7 are reduced to S and 7. This gives one value per combination, so two
// spellings can be compared directly. Exactly one key is required, modifiers are optional,
// function keys stop at F24, and an empty part between two plus signs is an error.
TEST(ScreenshotAccelerator, ParsesTheRecordersWords) {
    using platform::Accelerator;
    const Accelerator ctrl_shift_s{platform::kControl | platform::kShift, "S"};
    struct Case {
        const char* text;
        std::optional<Accelerator> expected;
    } cases[] = {
        {"CommandOrControl+Shift+S", ctrl_shift_s},
        {"shift+s+ctrl", ctrl_shift_s},
        {"CmdOrCtrl + SHIFT + KeyS", ctrl_shift_s},
        {"Command+Option+Space", Accelerator{platform::kSuper | platform::kAlt, "Space"}},
        {"Control+Alt+X", Accelerator{platform::kControl | platform::kAlt, "X"}},
        {"Alt+F24", Accelerator{platform::kAlt, "F24"}},
        {"Control+Digit7", Accelerator{platform::kControl, "7"}},
        {"super+arrowup", Accelerator{platform::kSuper, "ArrowUp"}},
        {"Control+Minus", Accelerator{platform::kControl, "Minus"}},
        {"F5", Accelerator{0, "F5"}},
        {"", std::nullopt},
        {"Control+Shift", std::nullopt},
        {"Control+S+T", std::nullopt},
        {"Control+F25", std::nullopt},
        {"Control++S", std::nullopt},
        {"Hyper+S", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = platform::parse_accelerator(c.text);
        // Rows that expect a refusal end here, because the steps below dereference both the parsed
        // and the expected value.
        if (!c.expected) {
            EXPECT_FALSE(parsed) << c.text;
            continue;
        }
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(*parsed, *c.expected) << c.text;
    }
}

// ---------------------------------------------------------------- codecs

TEST(ScreenshotCodecs, StrictBase64) {
    // Seven bytes are two full groups and one byte left over, hence the two padding signs.
    EXPECT_EQ(base64_encode("hello!?"), "aGVsbG8hPw==");
    EXPECT_EQ(base64_decode("aGVsbG8hPw==").value(), "hello!?");
    // Covers the last two letters of the standard alphabet: the values 62, 63, 62, 63 pack into
    // the bytes fb ff bf.
    EXPECT_EQ(base64_decode("+/+/").value(), "\xfb\xff\xbf");
    EXPECT_EQ(base64_decode("").value(), "");
    // Strict means one accepted spelling per byte string. Missing or surplus padding, spaces and
    // the URL alphabet are refused. So is "Px==": x is 49, binary 110001, and its low four bits
    // belong to no byte and must be zero, as they are in w, which is 48.
    for (const char* bad : {"aGVsbG8hPw", "aGVsbG8hPw=", "aGVsbG8hPx==", "aGVs bG8h", "-_-_", "aGVsbG8hPw==="})
        EXPECT_FALSE(base64_decode(bad)) << bad;
}

// Makes a predictable RGBA test image, row by row with four bytes per pixel; the pixel at x 2, y 3
// is 14, 39, 1, 200. The casts wrap values above 255. The alpha of 200 is deliberately not opaque,
// so a codec that drops or premultiplies alpha changes the pixels and fails the comparison.
platform::RgbaImage gradient(std::uint32_t w, std::uint32_t h) {
    platform::RgbaImage image{w, h, {}};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (std::uint8_t v : {std::uint8_t(x * 7), std::uint8_t(y * 13), std::uint8_t(x ^ y), std::uint8_t(200)})
                image.pixels.push_back(v);
    return image;
}

// A PNG whose header claims other dimensions (the header's checksum made to match).
std::string with_header_size(std::string png, std::uint32_t w, std::uint32_t h) {
    // PNG stores its integers with the highest byte first, so i = 0 writes the top eight bits.
    auto put = [&png](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    put(16, w);
    put(20, h);
    // Must come after both sizes are written. The checksum covers the chunk type and its 13 data
    // bytes, 17 in all from offset 12, and is stored right behind them at 12 + 17 = 29. With a
    // stale checksum the decoder could refuse the file for that and never reach the size limit.
    put(29, crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17));
    return png;
}

TEST(ScreenshotCodecs, PngRoundTripAndSizeLimit) {
    auto image = gradient(37, 11);
    // The options may change the size of the file and the encoding time but not the decoded
    // pixels, so both sets are held to the same result.
    for (auto options : {PngOptions{}, PngOptions{PngFilter::All, PngStrategy::Default, 9}}) {
        auto png = encode_png(image, options);
        ASSERT_TRUE(png) << png.error();
        auto back = decode_png(*png);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->width, 37u);
        EXPECT_EQ(back->height, 11u);
        EXPECT_EQ(back->pixels, image.pixels);
    }
    // A 2 by 2 image needs 16 bytes of pixels; a buffer of another length is refused, not read
    // past its end.
    EXPECT_FALSE(encode_png(platform::RgbaImage{2, 2, {1, 2, 3}}));
    auto small = encode_png(gradient(2, 2)).value();
    // The header claims 10000 × 6401 = 64,010,000 pixels over data for only four. Getting the
    // limit's text back shows that the claimed size is judged before the pixel data is found to be
    // too short.
    auto huge = decode_png(with_header_size(small, 10000, 6401));
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), "PNG exceeds the supported pixel limit");
    EXPECT_FALSE(decode_png("\xff\xd8\xff\xe0 not a png"));
}

// ---------------------------------------------------------------- the application

std::string png_data_url(std::uint32_t w = 4, std::uint32_t h = 3) {
    // The encoder's value() is taken unchecked, which fits here because gradient fills a buffer of
    // the matching length.
    return std::string(kPngDataUrlPrefix) + base64_encode(encode_png(gradient(w, h)).value());
}

// Lets a test switch the update requirement while the application already owns the gate: the
// answer is read through a reference at each call. The referenced bool has to live as long as the
// gate is asked.
class SwitchedUpdateGate : public UpdateGate {
public:
    explicit SwitchedUpdateGate(const bool& required) : m_required(required) {}
    bool update_required() const override { return m_required; }

private:
    const bool& m_required;
};

// The application on the in-memory shell with fake desktop facilities, a database and the
// pet on the second of two displays.
struct ScreenshotApp {
    // The raw pointer is taken in the initializer list because the body then moves the screen into
    // the application, which leaves the parameter empty. A test can pass its own subclass to
    // change how grabbing behaves.
    explicit ScreenshotApp(
        std::unique_ptr<platform::MemoryScreenCapture> screen = std::make_unique<platform::MemoryScreenCapture>())
        : capture(screen.get()) {
        h.app.manage<platform::ScreenCapture>(std::move(screen));
        // From here on the application owns these fakes, and the raw members only look at them.
        // Deleting them in the fixture would free them twice.
        h.app.manage<platform::GlobalShortcuts>(std::unique_ptr<platform::GlobalShortcuts>(shortcuts));
        h.app.manage<platform::Clipboard>(std::unique_ptr<platform::Clipboard>(clipboard));
        h.app.manage<platform::SaveDialog>(std::unique_ptr<platform::SaveDialog>(dialog));
        // The lambda reads the member at each call, so a test that assigns locale changes the
        // language of later texts without a new application.
        h.app.provide<UiLocaleSource>(
            std::make_unique<testing::FunctionUiLocale>([this]() -> Result<std::string> { return locale; }));
        testing::add_test_database(h.app, h.home.data_dir());
        register_commands(h.app, declare_preferences_commands);
        register_commands(h.app, declare_screenshots_commands);
        h.create_windows();
        // Removes the wait before the grab, which on a real desktop gives windows time to
        // disappear; the in-memory one has nothing to wait for.
        screenshot_state(h.app).settle_pause = std::chrono::milliseconds(0);
        // The gate refers to update_required, which is false until a test sets it, so captures are
        // permitted by default.
        h.app.provide<UpdateGate>(std::make_unique<SwitchedUpdateGate>(update_required));
        auto& ws = windows();
        // The second display spans x 1920 to 3200. The pet's centre is 2200 + 100 = 2300 across
        // and 400 + 100 = 500 down, so captures take that display and not the first one.
        ws.monitor_list = {{"one", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
                           {"two", {1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, 1.0}};
        ws.find("pet")->frame = {2200, 400, 200, 200};
    }

    platform::MemoryWindowSystem& windows() { return h.shell.window_system; }
    // Collects what the pet was told to say, oldest first, since the start or the last
    // clear_events. Tests compare the whole list, so an extra or repeated utterance fails as well
    // as a missing one.
    std::vector<std::string> spoken() {
        std::vector<std::string> out;
        for (const auto& e : h.shell.events())
            if (e.name == "pet-speak") out.push_back(e.payload.get<std::string>());
        return out;
    }
    // The target must match exactly. Leaving it out counts only events sent with no target and not
    // the total, which is how the tests show that a payload was not sent to everyone.
    int count(std::string_view event, std::string_view target = "") {
        int n = 0;
        for (const auto& e : h.shell.events()) n += e.name == event && e.target == target;
        return n;
    }
    bool in_progress() { return screenshot_state(h.app).in_progress.load(); }
    // Sends the input as the overlay window would.
    testing::Reply finish(Json input) {
        return h.call("finish_screenshot", {{"input", std::move(input)}}, "screenshot");
    }

    testing::AppHarness h;
    // Borrowed from the application, which owns the object, so it must not be used after the
    // application is gone.
    platform::MemoryScreenCapture* capture;
    platform::MemoryGlobalShortcuts* shortcuts = new platform::MemoryGlobalShortcuts;
    platform::MemoryClipboard* clipboard = new platform::MemoryClipboard;
    platform::MemorySaveDialog* dialog = new platform::MemorySaveDialog;
    std::string locale = "en";
    bool update_required = false;
};

// Each TEST_F gets a new application through this base. Tests that run through a table make a
// separate ScreenshotApp per row instead, so a failure arranged for one row does not reach the
// next.
class Screenshots : public ::testing::Test, protected ScreenshotApp {};

TEST_F(Screenshots, CaptureOfTheDisplayUnderThePet) {
    auto reply = h.call("start_screenshot");
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value, nullptr);
    ASSERT_EQ(capture->grabs.size(), 1u);
    // The grab covers the whole display, with its position on the desktop, and not only the area
    // around the pet.
    EXPECT_EQ(capture->grabs[0], (Rect{1920, 0, 1280, 1024}));
    auto* overlay = windows().find("screenshot");
    EXPECT_EQ(overlay->frame, (Rect{1920, 0, 1280, 1024}));
    // At this stage the overlay is placed but hidden. It appears only after it reports readiness
    // further down, so the user does not see it before its picture is loaded.
    EXPECT_FALSE(overlay->visible);
    EXPECT_TRUE(in_progress());
    // The payload goes to the overlay only, and stays in the slot for it.
    EXPECT_EQ(count("screenshot-payload", "screenshot"), 1);
    EXPECT_EQ(count("screenshot-payload"), 0);
    auto payload = h.call("get_screenshot_payload", {}, "screenshot").value;
    EXPECT_EQ(payload.begin().key(), "imageDataUrl");
    EXPECT_EQ(payload["scaleFactor"], 1.0);
    auto png = decode_png_data_url(h.app, "en", payload["imageDataUrl"].get<std::string>());
    ASSERT_TRUE(png);
    EXPECT_EQ(decode_png(*png).value().width, 1280u);
    // Reading the payload does not use it up, so an overlay that asks again gets the same picture.
    EXPECT_EQ(h.call("get_screenshot_payload", {}, "screenshot").value, payload);
    // The reply depends on the calling window. Another window gets null, not an error.
    EXPECT_EQ(h.call("get_screenshot_payload", {}, "pet").value, nullptr);

    // A second trigger while the overlay is open does nothing and says nothing.
    EXPECT_EQ(h.call("start_screenshot").value, nullptr);
    EXPECT_EQ(capture->grabs.size(), 1u);
    EXPECT_TRUE(spoken().empty());

    // Readiness only from the overlay.
    auto refused = h.call("screenshot_ready", {}, "pet");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "Only the screenshot overlay may signal readiness.");
    EXPECT_TRUE(h.call("screenshot_ready", {}, "screenshot").ok);
    EXPECT_TRUE(overlay->visible && overlay->focused && overlay->always_on_top);
}

TEST_F(Screenshots, ScaleOfAHighDensityDisplayAndThePetOffScreen) {
    // At scale 2 the same display has two sizes: the grab uses 2880 by 1800 pixels, the overlay
    // frame 1440 by 900 points. The reported factor is 2880 / 1440 = 2. With the pet far outside,
    // the display is found through the primary fallback.
    windows().monitor_list = {{"hidpi", {0, 0, 2880, 1800}, {0, 0, 2880, 1800}, 2.0}};
    windows().find("pet")->frame = {-5000, -5000, 100, 100};
    ASSERT_TRUE(h.call("start_screenshot").ok);
    EXPECT_EQ(capture->grabs.at(0), (Rect{0, 0, 2880, 1800}));
    EXPECT_EQ(windows().find("screenshot")->frame, (Rect{0, 0, 1440, 900}));
    EXPECT_EQ(h.call("get_screenshot_payload", {}, "screenshot").value["scaleFactor"], 2.0);
}

// Every step that can fail must give a text to the caller, release the in-progress flag and send
// no payload. The source of the text differs: a failed grab is reported with a general sentence
// that hides the system's detail, while a window operation's refusal is passed on word for word.
TEST_F(Screenshots, CaptureFailures) {
    struct Case {
        const char* what;
        std::function<void(ScreenshotApp&)> arrange;
        std::string text;
        bool speaks = true;
    } cases[] = {
        {"no display at all",
         [](ScreenshotApp& t) {
             // Both have to go: an empty list alone leaves the primary index set, and the primary
             // display is the fallback for a pet that is on no monitor.
             t.windows().monitor_list.clear();
             t.windows().primary_index.reset();
         },
         "Could not start capture — check system permissions."},
        {"the grab fails", [](ScreenshotApp& t) { t.capture->failure = "XGetImage failed"; },
         "Could not start capture — check system permissions."},
        {"the menu cannot be hidden", [](ScreenshotApp& t) { t.windows().refusals["hide pet-menu"] = "menu stuck"; },
         "menu stuck"},
        {"no pet window", [](ScreenshotApp& t) { t.windows().windows.erase("pet"); }, "pet window missing"},
        {"no overlay window", [](ScreenshotApp& t) { t.windows().windows.erase("screenshot"); },
         "screenshot window missing"},
        {"the overlay cannot be sized",
         [](ScreenshotApp& t) { t.windows().refusals["set_size screenshot"] = "no size"; }, "no size"},
        {"screen recording denied", [](ScreenshotApp& t) { t.capture->access = false; },
         "Allow Tovalin screen recording in System Settings."},
    };
    for (const auto& c : cases) {
        ScreenshotApp t;
        c.arrange(t);
        auto reply = t.h.call("start_screenshot");
        EXPECT_FALSE(reply.ok) << c.what;
        EXPECT_EQ(reply.value, c.text) << c.what;
        // If the flag stayed set, later triggers would be taken for a second press during an open
        // capture and quietly ignored.
        EXPECT_FALSE(t.in_progress()) << c.what;
        // The pet speaks the same text the caller receives, except when its own window is the
        // missing one.
        if (c.text != "pet window missing")
            EXPECT_EQ(t.spoken(), std::vector<std::string>{c.text}) << c.what;
        else
            EXPECT_TRUE(t.spoken().empty()) << "no pet, nobody to speak";
        EXPECT_EQ(t.count("screenshot-payload", "screenshot"), 0) << c.what;
    }
}

TEST_F(Screenshots, ScalePanelThatCannotHideDoesNotStopTheCapture) {
    // Makes the panel visible so that hiding it matters. Unlike the menu, whose refusal ends the
    // capture in the table above, this panel's refusal is tolerated.
    windows().find("pet-scale")->visible = true;
    windows().refusals["hide pet-scale"] = "panel stuck";
    EXPECT_TRUE(h.call("start_screenshot").ok);
    EXPECT_EQ(capture->grabs.size(), 1u);
}

TEST_F(Screenshots, DeniedThenGrantedAndTheUpdateGate) {
    capture->access = false;
    EXPECT_FALSE(h.call("start_screenshot").ok);
    // A denial asks for access once and, as that does not help, opens the system settings once.
    EXPECT_EQ(capture->settings_requests, 1);
    EXPECT_EQ(capture->access_requests, 1);
    // Now the request itself brings the permission, so the same call goes on to capture and the
    // settings are not opened again.
    capture->access_after_request = true;
    EXPECT_TRUE(h.call("start_screenshot").ok);
    EXPECT_EQ(capture->settings_requests, 1);
    EXPECT_TRUE(in_progress());

    // The gate refuses before anything else, also with an overlay open, and the pet is quiet.
    h.shell.clear_events();
    update_required = true;
    auto reply = h.call("start_screenshot");
    // With an overlay open, a trigger normally replies null. Getting the update text instead shows
    // that the gate is asked before the in-progress check, and the flag still set afterwards shows
    // that the refusal leaves the open capture alone.
    EXPECT_EQ(reply.value, std::string(kUpdateRequiredText));
    EXPECT_TRUE(in_progress());
    EXPECT_TRUE(spoken().empty());
}

TEST(ScreenshotCapture, AThrowInTheBlockingWorkIsAText) {
    // Replaces only grab, so permission and everything before the grab behave as in the other
    // tests.
    struct Throwing : platform::MemoryScreenCapture {
        Result<platform::RgbaImage> grab(const Rect&) override { throw std::runtime_error("out of shared memory"); }
    };
    ScreenshotApp t(std::make_unique<Throwing>());
    auto reply = t.h.call("start_screenshot");
    EXPECT_FALSE(reply.ok);
    // An exception is treated like any other failed step: its message is kept behind a fixed
    // prefix, the flag is released and the pet speaks. Uncaught, it would escape the work and
    // leave the capture marked as running.
    EXPECT_EQ(reply.value, "screen capture failed: out of shared memory");
    EXPECT_FALSE(t.in_progress());
    EXPECT_EQ(t.spoken(), std::vector<std::string>{"screen capture failed: out of shared memory"});
}

// ---------------------------------------------------------------- finish

TEST_F(Screenshots, FinishPerActionAndBadInput) {
    // The reply and the speech are given separately because they can differ. Cancel and copy
    // succeed with a null reply but are spoken, and a save dismissed in the dialog succeeds in
    // silence. The image is checked before the action name, so "Copy" without an image is a
    // missing image, while "crop" with one is an unknown action. Action names are case-sensitive,
    // and a null image counts as none. The offset in a Base64 error is counted after the prefix:
    // the star follows the eight characters iVBORw0K, hence 8.
    struct Case {
        const char* what;
        Json input;
        std::optional<std::string> error;  // nothing: success
        std::optional<std::string> speech;
    } cases[] = {
        {"cancel", {{"action", "cancel"}}, std::nullopt, "Screenshot cancelled."},
        {"copy", {{"action", "copy"}, {"imageDataUrl", png_data_url()}}, std::nullopt, "Screenshot copied."},
        {"save cancelled", {{"action", "save"}, {"imageDataUrl", png_data_url()}}, std::nullopt, std::nullopt},
        {"copy without image",
         {{"action", "copy"}},
         "No screenshot image available.",
         "No screenshot image available."},
        {"save without image",
         {{"action", "save"}, {"imageDataUrl", nullptr}},
         "No screenshot image available.",
         "No screenshot image available."},
        {"pin without image", {{"action", "pin"}}, "No screenshot image available.", "No screenshot image available."},
        {"unknown without image",
         {{"action", "Copy"}},
         "No screenshot image available.",
         "No screenshot image available."},
        {"unknown with image",
         {{"action", "crop"}, {"imageDataUrl", png_data_url()}},
         "Unknown screenshot action.",
         "Unknown screenshot action."},
        {"a JPEG data URL",
         {{"action", "copy"}, {"imageDataUrl", "data:image/jpeg;base64,/9j/4AAQ"}},
         "Invalid screenshot data.",
         "Invalid screenshot data."},
        {"bad Base64",
         {{"action", "save"}, {"imageDataUrl", "data:image/png;base64,iVBORw0K*GgO"}},
         "Invalid Base64 data at offset 8",
         "Invalid Base64 data at offset 8"},
        {"Base64 that is no image",
         {{"action", "copy"}, {"imageDataUrl", "data:image/png;base64,R0lGODlhLCBub3QgYSBQTkcgYXQgYWxs"}},
         "Cannot decode PNG: Not a PNG file",
         "Cannot decode PNG: Not a PNG file"},
    };
    for (const auto& c : cases) {
        ScreenshotApp t;
        ASSERT_TRUE(t.h.call("start_screenshot").ok);
        // Starting leaves the overlay hidden, so it is shown by hand; otherwise the check that
        // finishing hides it would pass without any hiding.
        t.windows().find("screenshot")->visible = true;
        // Drops the events of the start, so the speech and the single reset counted below come
        // from finishing alone.
        t.h.shell.clear_events();
        auto reply = t.finish(c.input);
        EXPECT_EQ(reply.ok, !c.error) << c.what << ": " << reply.value;
        EXPECT_EQ(reply.value, c.error ? Json(*c.error) : Json(nullptr)) << c.what;
        EXPECT_EQ(t.spoken(), c.speech ? std::vector<std::string>{*c.speech} : std::vector<std::string>{}) << c.what;
        // From here the expectations are the same for all rows: success or failure, finishing ends
        // the capture, hides the overlay, empties its slot and announces one reset. The user has
        // to start again after an error.
        EXPECT_FALSE(t.in_progress()) << c.what;
        EXPECT_FALSE(t.windows().find("screenshot")->visible) << c.what;
        EXPECT_EQ(t.h.call("get_screenshot_payload", {}, "screenshot").value, nullptr) << c.what;
        EXPECT_EQ(t.count("screenshot-reset"), 1) << c.what;
    }

    // Input that does not decode is refused before anything happens.
    ASSERT_TRUE(h.call("start_screenshot").ok);
    // In turn: no action, an action that is a number, a selection without a height, and a file
    // name that is a number.
    for (const Json& bad : {Json{{"imageDataUrl", "x"}}, Json{{"action", 3}},
                            Json{{"action", "copy"}, {"selection", {{"x", 1}, {"y", 2}, {"width", 3}}}},
                            Json{{"action", "save"}, {"fileName", 5}}}) {
        auto reply = finish(bad);
        EXPECT_FALSE(reply.ok) << bad;
        EXPECT_TRUE(reply.value.get<std::string>().starts_with("invalid args `input` for command `finish_screenshot`"))
            << reply.value;
    }
    // This is the difference from a failed action: malformed input leaves the capture open, so the
    // overlay can still finish it properly.
    EXPECT_TRUE(in_progress());
    EXPECT_EQ(count("screenshot-reset"), 0);
}

TEST_F(Screenshots, FinishSpeaksTheLocaleAndNeedsItsOverlay) {
    locale = "de";
    ASSERT_TRUE(h.call("start_screenshot").ok);
    ASSERT_TRUE(finish({{"action", "copy"}, {"imageDataUrl", png_data_url(5, 2)}}).ok);
    EXPECT_EQ(spoken(), std::vector<std::string>{"Screenshot kopiert."});
    ASSERT_TRUE(clipboard->image);
    EXPECT_EQ(clipboard->image->width, 5u);
    // The clipboard receives decoded pixels, not the PNG, and they equal the source exactly, alpha
    // included.
    EXPECT_EQ(clipboard->image->pixels, gradient(5, 2).pixels);

    ASSERT_TRUE(h.call("start_screenshot").ok);
    // The overlay is looked up before anything is changed or announced. Without it the capture
    // stays marked as running and the pet says nothing.
    windows().windows.erase("screenshot");
    h.shell.clear_events();
    auto reply = finish({{"action", "cancel"}});
    EXPECT_EQ(reply.value, "screenshot window missing");
    EXPECT_TRUE(in_progress());
    EXPECT_TRUE(h.shell.events().empty());
}

TEST_F(Screenshots, ClipboardFailureIsSpoken) {
    // The clipboard's own text reaches both the caller and the pet unchanged.
    clipboard->failure = "no clipboard owner";
    ASSERT_TRUE(h.call("start_screenshot").ok);
    EXPECT_EQ(finish({{"action", "copy"}, {"imageDataUrl", png_data_url()}}).value, "no clipboard owner");
    EXPECT_EQ(spoken(), std::vector<std::string>{"no clipboard owner"});
}

TEST_F(Screenshots, SaveWritesExactBytesAndNeverHarmsAnEarlierFile) {
    auto dir = h.home.path() / "pictures";
    std::filesystem::create_directories(dir);
    auto target = dir / "shot.png";
    auto url = png_data_url(6, 6);
    // The expected content is the PNG as it was sent. A save that decoded and encoded it again
    // could give the same picture with other bytes and would fail here.
    auto bytes = decode_png_data_url(h.app, "en", url).value();

    // The answer has three forms: a path, an empty optional for a dismissed dialog, and a failure.
    // The optional is spelled out so that the path is not mistaken for one of the others.
    dialog->answer = std::optional<std::filesystem::path>(target);
    ASSERT_TRUE(h.call("start_screenshot").ok);
    auto reply = finish({{"action", "save"}, {"imageDataUrl", url}, {"fileName", "  "}});
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(read_file(target).value(), bytes);
    EXPECT_TRUE(spoken().empty());
    ASSERT_EQ(dialog->requests.size(), 1u);
    // A file name made only of spaces counts as none, so the default name is suggested.
    EXPECT_EQ(dialog->requests[0], (platform::SaveRequest{"Tovalin-screenshot.png", {"PNG", "png"}, std::nullopt}));

    // A name with surrounding spaces is suggested as it is.
    ASSERT_TRUE(h.call("start_screenshot").ok);
    dialog->answer = std::optional<std::filesystem::path>();
    EXPECT_EQ(finish({{"action", "save"}, {"imageDataUrl", url}, {"fileName", " a b.png "}}).value, nullptr);
    EXPECT_EQ(dialog->requests.back().suggested_name, " a b.png ");

    // A folder that cannot be written: the text comes back and the earlier file is whole.
    if (geteuid() != 0) {
        // Reading and entering stay permitted, so the earlier file can still be checked. On POSIX
        // an existing file could be overwritten in place even in such a folder, so the expected
        // "cannot create" depends on saving through a newly created file.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    } else {
        // Root writes anywhere; a target whose folder is a file fails the same way.
        target = target / "inside-a-file.png";
    }
    dialog->answer = std::optional<std::filesystem::path>(target);
    ASSERT_TRUE(h.call("start_screenshot").ok);
    h.shell.clear_events();
    // A 9 by 9 image has other bytes than the 6 by 6 one already saved, so the comparison with the
    // earlier file would notice an overwrite.
    reply = finish({{"action", "save"}, {"imageDataUrl", png_data_url(9, 9)}});
    // Restored before the checks, so that the folder can be written again and removed afterwards
    // whatever they find.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.value.get<std::string>().starts_with("cannot create ")) << reply.value;
    EXPECT_EQ(spoken(), std::vector<std::string>{reply.value.get<std::string>()});
    EXPECT_EQ(read_file(dir / "shot.png").value(), bytes);

    // The dialog's own failure (a location that is no local file).
    dialog->answer = fail("the chosen location is not a local file");
    ASSERT_TRUE(h.call("start_screenshot").ok);
    EXPECT_EQ(finish({{"action", "save"}, {"imageDataUrl", url}}).value, "the chosen location is not a local file");
}

TEST_F(Screenshots, PinPlacesShowsReplacesAndCloses) {
    ASSERT_TRUE(h.call("start_screenshot").ok);  // the second display, 1280 × 1024 at x 1920
    h.shell.clear_events();
    auto url = png_data_url(20, 10);
    auto reply = finish({{"action", "pin"},
                         {"imageDataUrl", url},
                         {"selection", {{"x", 100}, {"y", 40.5}, {"width", 20}, {"height", 10}}}});
    ASSERT_TRUE(reply.ok) << reply.value;
    auto* pin = windows().find("screenshot-pin");
    // At scale 1 the selection is added to the display's origin: 1920 + 100 = 2020 and 0 + 40.5.
    // The half point is kept, and 20 by 10 is raised to the minimum of 80 by 60.
    EXPECT_EQ(pin->frame, (Rect{2020, 40.5, 80, 60}));
    EXPECT_TRUE(pin->visible);
    // A pin appears without taking the focus, so the user's typing stays in the window it was in.
    EXPECT_FALSE(pin->focused);
    EXPECT_EQ(count("screenshot-pin-payload", "screenshot-pin"), 1);
    EXPECT_EQ(count("screenshot-pin-payload"), 0);
    EXPECT_TRUE(spoken().empty());
    Json expected = {{"imageDataUrl", url}, {"scaleFactor", 1.0}};
    // The same command serves both windows and picks the slot by the caller: the pin gets its
    // picture while the overlay's slot is already empty.
    EXPECT_EQ(h.call("get_screenshot_payload", {}, "screenshot-pin").value, expected);
    EXPECT_EQ(h.call("get_screenshot_payload", {}, "screenshot").value, nullptr);

    // A second pin without a selection (slot already taken: scale 1) replaces the first.
    ASSERT_TRUE(h.call("start_screenshot").ok);
    // Empties the capture slot the way an earlier reader could have, so finishing cannot take the
    // scale from it.
    screenshot_state(h.app).capture.take();
    ASSERT_TRUE(finish({{"action", "pin"}, {"imageDataUrl", url}}).ok);
    // Without a selection the whole display is used: 80 % of 1280 by 1024 is 1024 by 819.2, at the
    // display's origin.
    EXPECT_EQ(pin->frame, (Rect{1920, 0, 1024, 819.2}));

    EXPECT_EQ(h.call("close_pinned_screenshot", {}, "screenshot-pin").value, nullptr);
    EXPECT_FALSE(pin->visible);
    EXPECT_EQ(h.call("get_screenshot_payload", {}, "screenshot-pin").value, nullptr);
    // Closing again with nothing pinned is accepted, so the caller need not know whether a pin is
    // open.
    EXPECT_EQ(h.call("close_pinned_screenshot", {}, "screenshot-pin").value, nullptr);

    // Without a pin window the pin fails, and says so.
    windows().windows.erase("screenshot-pin");
    ASSERT_TRUE(h.call("start_screenshot").ok);
    h.shell.clear_events();
    EXPECT_EQ(finish({{"action", "pin"}, {"imageDataUrl", url}}).value, "screenshot-pin window missing");
    EXPECT_EQ(spoken(), std::vector<std::string>{"screenshot-pin window missing"});
    EXPECT_EQ(h.call("close_pinned_screenshot", {}, "pet").value, nullptr);
}

// ---------------------------------------------------------------- shortcut

TEST_F(Screenshots, ShortcutRegistration) {
    auto& state = screenshot_state(h.app);
    // Registration has to run on the main thread. Two results are nested here: value() unwraps the
    // one from run_on_main, and what is returned is the registration's own, which the tests then
    // check.
    auto on_main = [this](std::string text) {
        auto r = h.app.run_on_main([&] { return register_screenshot_shortcut(h.app, text); });
        return r.value();
    };
    ASSERT_TRUE(on_main("CommandOrControl+Shift+S"));
    EXPECT_EQ(shortcuts->registered.size(), 1u);
    // The system sees the normalized text, in which CommandOrControl has become Control.
    EXPECT_TRUE(shortcuts->registered.contains("Control+Shift+S"));

    // Written differently, the same combination: nothing registered anew.
    ASSERT_TRUE(on_main("shift+ctrl+s"));
    EXPECT_EQ(shortcuts->registered.size(), 1u);

    // Unparsable or refused: the earlier one stays registered and recorded.
    EXPECT_FALSE(on_main("Control+Nope"));
    // The fake lists taken combinations by normalized text, so the refusal below names
    // Control+Alt+X although Ctrl+Alt+X was asked for.
    shortcuts->taken.insert("Control+Alt+X");
    auto refused = on_main("Ctrl+Alt+X");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Control+Alt+X is already taken by another application");
    EXPECT_EQ(state.shortcut->key, "S");
    EXPECT_TRUE(shortcuts->registered.contains("Control+Shift+S"));

    // A new one replaces the old; an old one that cannot be released keeps working too.
    ASSERT_TRUE(on_main("Alt+F5"));
    EXPECT_EQ(shortcuts->registered.size(), 1u);
    shortcuts->unregister_failure = "server said no";
    ASSERT_TRUE(on_main("Super+P"));
    // The new combination is registered and recorded even though the old one could not be
    // released, so for now both are held: Alt+F5 and Super+P.
    EXPECT_EQ(shortcuts->registered.size(), 2u);
    EXPECT_EQ(platform::accelerator_text(*state.shortcut), "Super+P");
}

TEST_F(Screenshots, ShortcutPressStartsAScreenshotAndAReleaseDoesNothing) {
    ASSERT_TRUE(
        h.app.run_on_main([&] { return register_screenshot_shortcut(h.app, "CommandOrControl+Shift+S"); }).value());
    // The second argument says whether the key went down. send succeeds for the release too, so
    // the quiet result comes from the handler and not from an unknown combination.
    ASSERT_TRUE(shortcuts->send("Control+Shift+S", false));
    EXPECT_FALSE(in_progress());
    ASSERT_TRUE(shortcuts->send("Control+Shift+S", true));
    // The press only starts the work, and its result arrives through the main loop. The loop
    // therefore drains in steps until the payload is seen, and the bound of 500 rounds makes a
    // broken capture fail instead of hanging.
    for (int i = 0; i < 500 && count("screenshot-payload", "screenshot") == 0; ++i) h.shell.drain(10);
    EXPECT_EQ(count("screenshot-payload", "screenshot"), 1);
}

TEST_F(Screenshots, ShortcutFailureIsWrittenToStandardError) {
    ASSERT_TRUE(h.app.run_on_main([&] { return register_screenshot_shortcut(h.app, "Control+Shift+S"); }).value());
    update_required = true;
    auto log = h.home.path() / "stderr.txt";
    // Standard error is redirected at the descriptor level, which catches output however it is
    // written. The flush keeps earlier buffered text out of the file, and the duplicate of
    // descriptor 2 is what allows it to be put back.
    std::fflush(stderr);
    int saved = dup(2);
    FILE* out = std::fopen(log.c_str(), "w");
    dup2(fileno(out), 2);
    ASSERT_TRUE(shortcuts->send("Control+Shift+S", true));
    std::string text;
    // The line is written asynchronously, so the file is read again after each drain until a line
    // break shows that it is complete.
    for (int i = 0; i < 500 && text.find('\n') == std::string::npos; ++i) {
        h.shell.drain(10);
        text = read_file(log).value_or("");
    }
    std::fflush(stderr);
    // The original descriptor is put back before its duplicate is closed; in the other order it
    // would be lost for the rest of the process.
    dup2(saved, 2);
    close(saved);
    std::fclose(out);
    // A key press has no caller waiting for a reply, so the refusal goes to standard error, and
    // the pet stays quiet as it does for a refused command.
    EXPECT_EQ(text, "screenshot: " + std::string(kUpdateRequiredText) + "\n");
    EXPECT_TRUE(spoken().empty());
}

TEST_F(Screenshots, PatchNamingTheShortcutRepliesItsRefusal) {
    ASSERT_TRUE(h.call("patch_preferences", {{"patch", {{"screenshotShortcut", "Control+Shift+S"}}}}).ok);
    shortcuts->taken.insert("Control+Alt+X");
    auto reply = h.call("patch_preferences", {{"patch", {{"screenshotShortcut", "Ctrl+Alt+X"}}}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "Control+Alt+X is already taken by another application");
    // The refusal does not undo the patch: the preference keeps the new text exactly as typed,
    // while the combination still registered is the earlier one. The two can therefore differ
    // until another shortcut is accepted.
    EXPECT_EQ(h.call("get_preferences").value["screenshotShortcut"], "Ctrl+Alt+X");
    EXPECT_TRUE(shortcuts->registered.contains("Control+Shift+S"));
    // Patches of other fields do not repeat the refusal.
    EXPECT_TRUE(h.call("patch_preferences", {{"patch", {{"searchEngine", "bing"}}}}).ok);
}

}  // namespace
}  // namespace tovalin::test
