/*
 * Takes a picture of the display the pet is on and hands it to the selection overlay. The work
 * runs on the blocking pool and goes to the main thread in short trips for the window calls. Menus
 * are hidden first, then the screen settles, the display is chosen and grabbed, and the overlay is
 * placed over it before it receives the image. Displays are grabbed in physical pixels but
 * searched and covered in points, so the two units must not be mixed. A flag in the screenshot
 * state keeps a second capture from starting.
 */
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "app/app.hpp"
#include "app/update_gate.hpp"
#include "core/base64.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/try.hpp"
#include "i18n/i18n.hpp"
#include "platform/screen_capture.hpp"
#include "screenshots/main_thread.hpp"
#include "screenshots/png.hpp"
#include "screenshots/screenshots.hpp"
#include "window/geometry.hpp"
#include "window/pet_menu.hpp"
#include "window/scale_panel.hpp"

namespace tovalin {

using screenshots_detail::on_main;

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. The limits are tested before the
// cast, because casting a double outside the int32 range is undefined behaviour.
std::int32_t saturating_round_i32(double v) {
    if (std::isnan(v)) return 0;
    double r = std::round(v);
    if (r <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (r >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
}

namespace {

// Physical bounds to points, origin included: 2880x1800 at scale 2 becomes 1440x900.
platform::Rect points_of(const platform::Monitor& m) {
    double s = usable_scale(m.scale);
    return {m.bounds.x / s, m.bounds.y / s, m.bounds.width / s, m.bounds.height / s};
}

double truncate_i32(double v) {
    // NaN is handled first because std::clamp would let it through: its comparisons with NaN are
    // all false.
    if (std::isnan(v)) return 0;
    return std::clamp(std::trunc(v), double(std::numeric_limits<std::int32_t>::min()),
                      double(std::numeric_limits<std::int32_t>::max()));
}

// Drops the fraction and lifts negative sizes to 0: 1440.9 gives 1440 and -5 gives 0.
double truncate_u32(double v) {
    if (std::isnan(v)) return 0;
    return std::clamp(std::trunc(v), 0.0, double(std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::optional<platform::Monitor> display_under_point(std::span<const platform::Monitor> monitors,
                                                     const std::optional<platform::Monitor>& primary, std::int32_t x,
                                                     std::int32_t y) {
    for (const auto& m : monitors) {
        auto r = points_of(m);
        // The right and bottom edges are excluded, so x = 1440 belongs to the neighbour starting
        // at 1440 and not to a display covering 0 to 1440. If displays overlap, the first in the
        // list wins.
        if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return m;
    }
    // A point outside all displays falls back to the primary one, which may itself be empty.
    return primary;
}

// Image pixels per point: 2880 pixels over 1440.5 points divides by 1440 and gives 2. A width
// below 2 points, or NaN, divides by 1, which rules out a division by zero.
double capture_scale_factor(std::uint32_t image_width, double display_width_points) {
    double divisor = truncate_u32(display_width_points);
    if (divisor <= 1) divisor = 1;
    return double(image_width) / divisor;
}

platform::Rect overlay_frame(const platform::Rect& d) {
    return {truncate_i32(d.x), truncate_i32(d.y), truncate_u32(d.width), truncate_u32(d.height)};
}

namespace {

std::string localized(const App& app, std::string_view locale, std::string_view key) {
    return app_messages(app).message(locale, key);
}

// What the capture reads of the windows, in one trip to the main thread.
struct PetAndDisplays {
    platform::Rect pet;  // physical
    double scale = 1;
    std::vector<platform::Monitor> monitors;
    std::optional<platform::Monitor> primary;
};

Result<PetAndDisplays> read_pet_and_displays(App& app) {
    auto& windows = app.windows();
    if (!windows.exists(kPetLabel)) return fail(missing_window_text(kPetLabel));
    if (!windows.exists(kScreenshotLabel)) return fail(missing_window_text(kScreenshotLabel));
    PetAndDisplays out;
    auto frame = TRY(windows.outer_frame_physical(kPetLabel));
    auto scale = TRY(windows.scale_factor(kPetLabel));
    out.pet = frame;
    out.scale = scale;
    out.monitors = windows.monitors();
    // A missing primary display is not an error here; it matters only when no display contains the
    // pet.
    if (auto primary = windows.primary_monitor(); primary) out.primary = *primary;
    return out;
}

// Milliseconds of each stage, written to the debug channel when a capture has succeeded.
class StageClock {
public:
    // Measures from the previous mark, or from construction for the first, so the stages add up to
    // the time up to the last mark.
    void mark(const char* stage) {
        auto now = std::chrono::steady_clock::now();
        m_line += fmt::format("{}{}={:.1f}ms", m_line.empty() ? "" : " ", stage,
                              std::chrono::duration<double, std::milli>(now - m_last).count());
        m_last = now;
    }
    const std::string& line() const { return m_line; }

private:
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
    std::string m_line;
};

}  // namespace

Status capture_screen_for_selection(App& app) {
    StageClock stages;
    auto locale = current_ui_locale(app);
    auto& capture = screen_capture(app);
    // Access is requested only when it is not already there; the settings open only if that
    // request is refused as well.
    if (!capture.has_access() && !capture.request_access()) {
        capture.open_access_settings();
        return fail(localized(app, locale, "toast_screenshot_needs_permission"));
    }

    auto hidden = on_main(app, [&app]() -> Status {
        TRY(hide_pet_menu_window(app));
        (void)hide_scale_panel_window(app);
        return {};
    });
    if (!hidden) return hidden;
    stages.mark("hide");

    // Sleeps on the pool's thread, leaving the main thread free to carry out the hiding before the
    // grab.
    std::this_thread::sleep_for(screenshot_state(app).settle_pause);
    stages.mark("pause");

    auto read = TRY(on_main(app, [&app] { return read_pet_and_displays(app); }));
    const auto& seen = read;
    stages.mark("windows");

    double scale = seen.scale;
    // The pet's centre in points: x 1000 and width 200 at scale 2 give (1000 + 100) / 2 = 550.
    auto cx = saturating_round_i32((seen.pet.x + seen.pet.width * 0.5) / scale);
    auto cy = saturating_round_i32((seen.pet.y + seen.pet.height * 0.5) / scale);
    auto display = display_under_point(seen.monitors, seen.primary, cx, cy);
    if (!display) return fail(localized(app, locale, "toast_screenshot_capture_failed"));

    auto image = capture.grab(display->bounds);
    if (!image) {
        // The technical reason goes to the log, while the user gets the localized text.
        DebugLog::screenshot.write("grab failed: " + image.error());
        return fail(localized(app, locale, "toast_screenshot_capture_failed"));
    }
    stages.mark("grab");
    auto png = TRY(encode_png(*image));
    stages.mark("encode");

    ScreenshotPayload payload;
    // Base64 turns 3 bytes into 4 characters; the extra 4 cover a padded last group. Ten bytes
    // need 16, and 10 / 3 * 4 + 4 is 16.
    payload.image_data_url.reserve(kPngDataUrlPrefix.size() + png.size() / 3 * 4 + 4);
    payload.image_data_url = kPngDataUrlPrefix;
    payload.image_data_url += base64_encode(png);
    auto points = points_of(*display);
    payload.scale_factor = capture_scale_factor(image->width, points.width);
    stages.mark("base64");

    auto frame = overlay_frame(points);
    auto placed = on_main(app, [&app, frame]() -> Status {
        auto& windows = app.windows();
        TRY(windows.set_size(kScreenshotLabel, {frame.width, frame.height}));
        return windows.set_position(kScreenshotLabel, {frame.x, frame.y});
    });
    if (!placed) return placed;
    stages.mark("place");

    // Must come before the store below, which moves the payload away. The store in turn precedes
    // the event, so the capture is already kept when the overlay hears of it.
    auto json = screenshot_payload_json(payload);
    screenshot_state(app).capture.store(std::move(payload));
    // Megabytes of image data: only the overlay listens.
    app.emit_to(kScreenshotLabel, "screenshot-payload", json);
    stages.mark("emit");
    DebugLog::screenshot.write(
        fmt::format("capture {}x{} png={} bytes {}", image->width, image->height, png.size(), stages.line()));
    return {};
}

asio::awaitable<Status> take_screenshot(App& app) {
    CO_TRY(require_current_version(app));
    auto& state = screenshot_state(app);
    // exchange tests and sets in one step, so of two simultaneous calls one goes on and the other
    // returns success without capturing. The version check comes earlier, so a refusal there
    // leaves the flag alone.
    if (state.in_progress.exchange(true)) co_return Status{};
    Status result = co_await app.runtime().blocking([&app]() -> Status {
        // An exception must not reach the pool's thread, which would end the process.
        try {
            return capture_screen_for_selection(app);
        } catch (const std::exception& e) {
            return fail("screen capture failed: {}", e.what());
        } catch (...) {
            return fail("screen capture failed");
        }
    });
    // After a success the flag stays set when this function returns; only the failure path below
    // clears it here, before the pet speaks the error.
    if (result) co_return result;
    state.in_progress.store(false);
    emit_pet_speak(app, result.error());
    co_return result;
}

}  // namespace tovalin
