// What the pet window shows, read back from the X server: a pet whose clips are an opaque bar
// sweeping across a transparent field (no two frames' bars overlap) must show the bar of the
// frame on show and nothing of the frames before it, with no compositing manager and with one.
// The same over the sleep clip with its floating letters, and after the typing symbols have
// risen and gone. The pixels are the window's own (XGetImage on a depth-32 window). The idle
// and sleeping frames come from the window's native sprite layer, and so do the letters and
// the symbols over them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "media/frame.hpp"
#include "media/webp.hpp"
#include "support/gtk_shell_run.hpp"
#include "support/pet_on_disk.hpp"
#include "support/process.hpp"
#include "support/x11_windows.hpp"

using namespace tovalin;
using tovalin::testing::ShellRun;

namespace {

constexpr int kField = 256, kBars = 8;
// The bar of frame `i` in frame pixels: 24 px wide, 8 px apart from the next, standing on the
// bottom edge.
struct Box {
    double x, y, width, height;
    bool holds(double px, double py, double margin) const {
        return px >= x - margin && py >= y - margin && px < x + width + margin && py < y + height + margin;
    }
};
Box bar_of(int i) {
    return {double(32 * i + 4), 64, 24, double(kField - 64)};
}

std::vector<std::string> moving_bar_frames() {
    std::vector<std::string> out;
    for (int i = 0; i < kBars; ++i) {
        RgbaFrame frame(kField, kField);
        Box bar = bar_of(i);
        for (int y = int(bar.y); y < int(bar.y + bar.height); ++y)
            for (int x = int(bar.x); x < int(bar.x + bar.width); ++x) {
                auto* p = frame.at(x, y);
                p[0] = 200, p[1] = 60, p[2] = 30, p[3] = 255;
            }
        out.push_back(encode_webp_lossless(frame.pixels.data(), kField, kField).value());
    }
    return out;
}

void seed_moving_bars(const tovalin::testing::TempHome& home) {
    std::vector<tovalin::testing::SeededClip> clips;
    auto frames = moving_bar_frames();
    for (const char* key : {"sit_idle", "lick_paw", "sleep_loop", "typing"})
        clips.push_back({.key = key, .size = kField, .webp_frames = frames});
    tovalin::testing::seed_pet_on_disk(home, clips);
}

// What the page means to show: the clip's frame and where it is laid out, and the overlay
// sprites (letters, symbols) that are visible, in window pixels. `key` tells one state from
// another.
struct Shown {
    std::string key;
    std::string src;
    int frame = -1;
    Box at{};
    std::vector<Box> overlays;
    bool native = false;  // drawn by the window's sprite layer, not by the page
};

std::optional<Shown> shown(ShellRun& run) {
    auto r = run.call("pet", std::string(tovalin::testing::kShownFrameScript) + R"JS(
if (!shown) return null;
const m = /(\d+)\.webp(\?|$)/.exec(decodeURIComponent(shown.src));
const box = (e) => { const b = e.getBoundingClientRect(); return [b.left, b.top, b.width, b.height]; };
const overlays = [...document.querySelectorAll('.sleep-z, .key-symbol')]
  .filter((e) => +getComputedStyle(e).opacity > 0).map(box);
// the sprites the window's layer draws over the frame, where the page put them
const sprites = document.querySelector('.pet-sprite .pet-frames')?.dataset.sprites;
if (sprites) overlays.push(...sprites.split(';').map((r) => r.split(' ').map(Number)));
return { src: shown.src, frame: m ? +m[1] : -1, at: shown.at, overlays, native: shown.native };
)JS");
    if (!r || !r->is_object()) return std::nullopt;
    auto box = [](const Json& b) {
        return Box{b[0].get<double>(), b[1].get<double>(), b[2].get<double>(), b[3].get<double>()};
    };
    // the fields one by one: the order of the object's keys may differ from one call to another
    Shown s{.key = fmt::format("{} {} {} {}", (*r)["src"].dump(), (*r)["at"].dump(), (*r)["overlays"].dump(),
                               (*r)["native"].dump()),
            .src = (*r)["src"].get<std::string>(),
            .frame = (*r)["frame"].get<int>(),
            .at = box((*r)["at"]),
            .native = (*r)["native"].get<bool>()};
    for (const auto& o : (*r)["overlays"]) s.overlays.push_back(box(o));
    return s;
}

// Opaque pixels (alpha above 1: soft edges may keep one level) outside what the page shows, in
// one reading of the window taken while the page showed one state and after the window had
// drawn its frame; nullopt when no such reading came.
struct Reading {
    long ghosts = 0;
    long overlay_pixels = 0;  // opaque pixels of the overlay sprites, off the frame's bar
    int depth = 0;
    bool native = false;
};

std::optional<Reading> read_window(ShellRun& run) {
    auto pet = tovalin::testing::pet_x_window();
    if (!pet) return std::nullopt;
    for (int attempt = 0; attempt < 200; ++attempt) {
        auto before = shown(run);
        auto image = tovalin::testing::x_window_image(pet->id);
        auto after = shown(run);
        if (!before || !image || !after || before->key != after->key || before->frame < 0) {
            run.pump(10);
            continue;
        }
        Box frame_bar = bar_of(before->frame % kBars);
        double kx = before->at.width / kField, ky = before->at.height / kField;
        Box bar{before->at.x + frame_bar.x * kx, before->at.y + frame_bar.y * ky, frame_bar.width * kx,
                frame_bar.height * ky};
        // The window has drawn the frame on show once the middle of its bar is opaque.
        int cx = int(bar.x + bar.width / 2), cy = int(bar.y + bar.height / 2);
        if (cx < 0 || cy < 0 || cx >= image->width || cy >= image->height || image->at(cx, cy)[3] != 255) {
            run.pump(10);
            continue;
        }
        Reading reading{.depth = image->depth, .native = before->native};
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x) {
                if (image->at(x, y)[3] <= 1) continue;
                if (bar.holds(x + 0.5, y + 0.5, 2)) continue;
                bool allowed = false;
                for (const auto& o : before->overlays) allowed = allowed || o.holds(x + 0.5, y + 0.5, 2);
                ++(allowed ? reading.overlay_pixels : reading.ghosts);
            }
        return reading;
    }
    return std::nullopt;
}

// Waits for `changes` changes of the frame on show.
bool frames_pass(ShellRun& run, int changes) {
    int last = -1, seen = 0;
    return run.pump_until(
        [&] {
            auto s = shown(run);
            if (s && s->frame != last) last = s->frame, ++seen;
            return seen > changes;
        },
        30000);
}

// Readings of the window over a full sweep of the bar: none holds an opaque pixel outside it.
// `native`: the frames are drawn by the window's sprite layer (the page holds no element for
// them), else by the page; nullopt: either. `overlays`: the overlay sprites reach the window in
// some reading.
void expect_no_trails(ShellRun& run, const std::string& what, std::optional<bool> native, bool overlays = false) {
    long overlay_pixels = 0;
    SCOPED_TRACE(what);
    ASSERT_TRUE(frames_pass(run, 2 * kBars))
        << "the frames do not move on: "
        << run.call("pet", "return document.querySelector('.pet-sprite')?.outerHTML;").value_or(Json()).dump();
    int last = -1;
    for (int n = 0; n < kBars; ++n) {
        ASSERT_TRUE(run.pump_until([&] {
            auto s = shown(run);
            return s && s->frame != last;
        }));
        auto reading = read_window(run);
        ASSERT_TRUE(reading) << "the window never showed the frame the page shows";
        ASSERT_EQ(reading->depth, 32);
        if (native) {
            EXPECT_EQ(reading->native, *native) << "reading " << n;
        }
        ASSERT_EQ(reading->ghosts, 0) << "opaque pixels outside the frame on show, reading " << n;
        overlay_pixels += reading->overlay_pixels;
        if (auto s = shown(run)) last = s->frame;
    }
    if (overlays) {
        EXPECT_GT(overlay_pixels, 0) << "the overlay sprites never reached the window";
    }
}

enum class Compositor { None, Xcompmgr };

class PetDrawing : public ::testing::TestWithParam<Compositor> {};

TEST_P(PetDrawing, ShowsOnlyTheFrameOnShowWithItsLettersAndSymbols) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    // A developer's shell may force every view off the compositor; the drawing the program
    // chooses is what is checked here.
    unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    std::optional<tovalin::testing::ChildProcess> compositor;
    if (GetParam() == Compositor::Xcompmgr) {
        ASSERT_FALSE(tovalin::testing::x_compositing_manager_running()) << "a compositing manager runs already";
        compositor.emplace(std::vector<std::string>{"xcompmgr"});
        ASSERT_TRUE(tovalin::testing::eventually([] { return tovalin::testing::x_compositing_manager_running(); },
                                                 std::chrono::seconds(10)))
            << "xcompmgr did not start";
    }
    int code = tovalin::testing::with_pet_at_rest(
        seed_moving_bars, [](platform::GtkShell&, App& app, ShellRun& run, tovalin::testing::PetStandIns&) {
            expect_no_trails(run, "idle clips", true);
            if (::testing::Test::HasFatalFailure()) return;

            // Typing: a strip frame per key pulse and a symbol rising from each (the layer's sprites
            // over the frame); once the symbols have gone, nothing of them stays.
            ASSERT_TRUE(run.call("pet", R"JS(
window.__symbols = 0;
let sprites = 0;
const holder = document.querySelector('.pet-sprite .pet-frames');
new MutationObserver(() => {
  const now = holder.dataset.sprites ? holder.dataset.sprites.split(';').length : 0;
  if (now > sprites) window.__symbols += now - sprites;
  sprites = now;
}).observe(holder, { attributes: true, attributeFilter: ['data-sprites'] });
return true;
)JS"));
            // Pulses one after another, each once the strip has shown the last one's frame (or
            // a while after), until four symbols have risen.
            for (int pulse = 0; pulse < 1000; ++pulse) {
                auto before = shown(run);
                ASSERT_TRUE(before);
                app.emit_to("pet", "typing-pulse", nullptr);
                (void)run.pump_until([&] {
                    auto s = shown(run);
                    return s && s->src != before->src;
                });
                if (run.call("pet", "return window.__symbols >= 4;").value_or(Json(false)) == Json(true)) break;
            }
            ASSERT_EQ(run.call("pet", "return window.__symbols >= 4;").value_or(Json(false)), Json(true));
            ASSERT_TRUE(run.wait_for("pet",
                                     "return document.querySelectorAll('.key-symbol').length === 0"
                                     " && !document.querySelector('.pet-sprite .pet-frames').dataset.sprites;"));
            expect_no_trails(run, "after the typing symbols", true);
            if (::testing::Test::HasFatalFailure()) return;

            app.emit_to("pet", "pet-action-play", Json("sleep_loop"));
            ASSERT_TRUE(run.wait_for("pet",
                                     "return document.querySelector('.pet-sprite')?.dataset.clip === 'sleep_loop'"
                                     " && !!document.querySelector('.pet-sprite .pet-frames')?.dataset.sprites"
                                     " && document.querySelectorAll('.sleep-z').length === 0;"));
            // the letters follow the frame: the layer draws both, in one draw of the window
            expect_no_trails(run, "asleep, with the letters", true, true);
        });
    EXPECT_EQ(code, 7);
    if (compositor) {
        compositor->terminate();
        (void)compositor->wait(std::chrono::seconds(5));
    }
}

// The same after ten minutes of idling, with no compositing manager (long: runs when
// TOVALIN_LONG_TESTS is set).
TEST(PetDrawingLong, ShowsOnlyTheFrameOnShowAfterTenMinutesOfIdling) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    if (!std::getenv("TOVALIN_LONG_TESTS")) GTEST_SKIP() << "long: set TOVALIN_LONG_TESTS to run it";
    unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    int code = tovalin::testing::with_pet_at_rest(
        seed_moving_bars, [](platform::GtkShell&, App&, ShellRun& run, tovalin::testing::PetStandIns&) {
            for (int minute = 0; minute < 10; ++minute) run.pump(60'000);
            // asleep by then or idling: the layer draws either
            expect_no_trails(run, "after ten minutes", true);
        });
    EXPECT_EQ(code, 7);
}

INSTANTIATE_TEST_SUITE_P(Compositing, PetDrawing, ::testing::Values(Compositor::None, Compositor::Xcompmgr),
                         [](const auto& info) { return info.param == Compositor::None ? "None" : "Xcompmgr"; });

}  // namespace
