/*
 * Completes a screenshot once the user has chosen what to do with the selection, and serves the
 * overlay and pin pages their pictures. The page's JSON is decoded into a typed input, the overlay
 * is hidden, and the action then runs: window and clipboard work on the main thread, PNG decoding
 * and saving on the blocking pool. The capture slot carries the picture and its scale until the
 * finish empties it, while the pin slot keeps a pinned picture until it is closed. Failures come
 * back as a Status and are also spoken by the pet once the overlay is hidden.
 */
#include <cmath>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "app/save_dialog.hpp"
#include "core/base64.hpp"
#include "core/fs.hpp"
#include "core/runtime.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "i18n/i18n.hpp"
#include "platform/clipboard.hpp"
#include "screenshots/main_thread.hpp"
#include "screenshots/png.hpp"
#include "screenshots/screenshots.hpp"
#include "window/geometry.hpp"

namespace tovalin {

using screenshots_detail::on_main;

namespace {

std::string localized(const App& app, std::string_view locale, std::string_view key) {
    return app_messages(app).message(locale, key);
}

// A member that may be missing or null, else of the kind `is` accepts.
template <class Check>
Result<const Json*> optional_member(const Json& object, const char* key, Check is, std::string_view expected) {
    // Absent and null are both a success holding a null pointer, so callers test twice: the Result
    // for a wrong type, then the pointer for presence. The pointer refers into `object` and must
    // not outlive it.
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    if (!is(*it)) return fail("invalid type for `{}`: expected {}", key, expected);
    return &*it;
}

Result<PixelRect> decode_pixel_rect(const Json& value) {
    PixelRect r;
    // The fields are read in this order, so the first bad one names the error. Negative and
    // fractional numbers are accepted as they come.
    for (auto [key, field] : {std::pair{"x", &PixelRect::x}, std::pair{"y", &PixelRect::y},
                              std::pair{"width", &PixelRect::width}, std::pair{"height", &PixelRect::height}}) {
        auto it = value.find(key);
        if (it == value.end()) return fail("missing field `{}` in `selection`", key);
        if (!it->is_number()) return fail("invalid type for `selection.{}`: expected a number", key);
        r.*field = it->get<double>();
    }
    return r;
}

}  // namespace

Result<FinishScreenshotInput> decode_finish_input(const Json& input) {
    // Wraps each reason in the argument-error text for `input` of finish_screenshot, so these
    // failures read like other argument errors.
    auto reject = [](const std::string& reason) {
        return std::unexpected(invalid_args_text("input", "finish_screenshot", reason));
    };
    if (!input.is_object()) return reject("expected an object");
    FinishScreenshotInput out;
    auto action = input.find("action");
    if (action == input.end()) return reject("missing field `action`");
    if (!action->is_string()) return reject("invalid type for `action`: expected a string");
    // The action's value is not checked here: an unknown one passes decoding and is refused by
    // carry_out, after the overlay has been hidden.
    out.action = action->get<std::string>();
    auto is_string = [](const Json& j) { return j.is_string(); };
    auto url = optional_member(input, "imageDataUrl", is_string, "a string");
    if (!url) return reject(url.error());
    if (*url) out.image_data_url = (*url)->get<std::string>();
    auto name = optional_member(input, "fileName", is_string, "a string");
    if (!name) return reject(name.error());
    if (*name) out.file_name = (*name)->get<std::string>();
    auto selection = optional_member(
        input, "selection", [](const Json& j) { return j.is_object(); }, "an object");
    if (!selection) return reject(selection.error());
    if (*selection) {
        auto rect = decode_pixel_rect(**selection);
        if (!rect) return reject(rect.error());
        out.selection = *rect;
    }
    return out;
}

// Converts image pixels to points by dividing by `s` and overlay pixels by dividing by `t`, then
// shrinks the picture to fit 80% of the overlay. With s = t = 2, a 3840x2160 overlay at (0, 0) and
// no selection, the picture is 1920x1080 points, k is 0.8 and the window is 1536x864. A 400x100
// selection at (200, 100) is 200x50 points, keeps k = 1 and gives a window at (100, 50) of 200x60,
// the height raised to its minimum.
platform::Rect pin_frame(double s, double t, double px, double py, double w, double h,
                         const std::optional<PixelRect>& selection) {
    double W = w / t, H = h / t;
    PixelRect sel = selection.value_or(PixelRect{0, 0, s * W, s * H});
    double lw = sel.width / s, lh = sel.height / s;
    double a = 0.8 * W / lw, b = 0.8 * H / lh;
    // An axis where both the overlay and the selection are zero gives 0/0, which is NaN; the other
    // axis then decides alone. With both NaN, or when the picture already fits, k becomes 1, so a
    // small selection is never enlarged by the scale, just by the minimum size.
    double k = std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b);
    if (std::isnan(k) || k > 1) k = 1;
    return {px / t + sel.x / s, py / t + sel.y / s, std::max(lw * k, 80.0), std::max(lh * k, 60.0)};
}

std::string screenshot_file_name(const App& app, std::string_view locale, const std::optional<std::string>& name) {
    // A usable name is returned exactly as given, surrounding spaces included; trimming serves the
    // test alone.
    if (name && !trim_unicode_whitespace(*name).empty()) return *name;
    return localized(app, locale, "screenshot_file_fallback");
}

Result<std::string> decode_png_data_url(const App& app, std::string_view locale, std::string_view url) {
    // The prefix must match exactly, so a JPEG data URL gets the localized message, while bad
    // Base64 after a good prefix fails with the decoder's own error.
    if (!url.starts_with(kPngDataUrlPrefix)) return fail(localized(app, locale, "toast_screenshot_invalid_data"));
    return base64_decode(url.substr(kPngDataUrlPrefix.size()));
}

namespace {

// Main thread.
Status pin_screenshot(App& app, const std::string& data_url, const std::optional<PixelRect>& selection) {
    auto& windows = app.windows();
    if (!windows.exists(kScreenshotPinLabel)) return fail(missing_window_text(kScreenshotPinLabel));
    auto& state = screenshot_state(app);
    double s = 1.0;
    // Taking the capture empties its slot. With no capture there the scale stays 1, and selection
    // pixels count as points.
    if (auto taken = state.capture.take()) s = taken->scale_factor;
    auto t = TRY(windows.scale_factor(kScreenshotLabel));
    auto overlay = TRY(windows.outer_frame_physical(kScreenshotLabel));
    auto frame = pin_frame(s, t, overlay.x, overlay.y, overlay.width, overlay.height, selection);
    TRY(windows.set_size(kScreenshotPinLabel, {frame.width, frame.height}));
    TRY(windows.set_position(kScreenshotPinLabel, {frame.x, frame.y}));
    ScreenshotPayload payload{data_url, s};
    // The JSON is built before the payload is moved away, and the slot is filled before the event
    // goes out, so a pin page that asks through get_screenshot_payload on receiving it finds the
    // picture.
    auto json = screenshot_payload_json(payload);
    state.pin.store(std::move(payload));
    app.emit_to(kScreenshotPinLabel, "screenshot-pin-payload", json);
    return windows.show(kScreenshotPinLabel);
}

// Blocking pool: the dialog opens on the main thread and this thread waits for its answer.
Status save_screenshot_file(App& app, const std::string& suggested, const std::string& bytes) {
    auto chosen = TRY(ask_save_path(app, {suggested, {"PNG", "png"}, std::nullopt}));
    // Dismissing the dialog is a success that writes nothing, so the pet reports no error for it.
    if (!chosen) return {};
    // Written beside the target and renamed over it: a failed write leaves an earlier file whole.
    return write_file_atomic(*chosen, bytes);
}

// Turns exceptions from pool work, such as a failed allocation, into an ordinary failure. The
// return type is spelled out so that the value from `fn` and the results of `fail` convert to the
// same Result.
template <class F>
auto guarded(F fn) {
    return [fn = std::move(fn)]() -> std::invoke_result_t<F> {
        try {
            return fn();
        } catch (const std::exception& e) {
            return fail("screenshot task failed: {}", e.what());
        } catch (...) {
            return fail("screenshot task failed");
        }
    };
}

asio::awaitable<Status> carry_out(App& app, const std::string& locale, const FinishScreenshotInput& input) {
    // Cancel comes before the image check because it needs no picture; the other actions fail
    // without one.
    if (input.action == "cancel") co_return Status{};
    if (!input.image_data_url) co_return fail(localized(app, locale, "toast_screenshot_no_image"));
    const auto& url = *input.image_data_url;
    if (input.action == "pin") {
        co_return on_main(app, [&app, &url, &input] { return pin_screenshot(app, url, input.selection); });
    }
    if (input.action == "copy") {
        auto bytes = CO_TRY(decode_png_data_url(app, locale, url));
        // The pool reads `bytes` by reference. It lives in this coroutine's frame, which stays
        // alive across the await.
        auto image_result = co_await app.runtime().blocking(guarded([&bytes] { return decode_png(bytes); }));
        auto image = CO_TRY(std::move(image_result));
        co_return on_main(app, [&app, &image] { return clipboard(app).set_image(image); });
    }
    if (input.action == "save") {
        auto bytes = CO_TRY(decode_png_data_url(app, locale, url));
        auto name = screenshot_file_name(app, locale, input.file_name);
        co_return co_await app.runtime().blocking(
            guarded([&app, &name, &bytes]() -> Status { return save_screenshot_file(app, name, bytes); }));
    }
    co_return fail(localized(app, locale, "toast_screenshot_unknown_action"));
}

}  // namespace

asio::awaitable<Status> finish_screenshot(App& app, FinishScreenshotInput input) {
    // Read once, so the messages of one finish share a language even if the preference changes
    // while the save dialog is open.
    auto locale = current_ui_locale(app);
    auto hidden = on_main(app, [&app]() -> Status {
        if (!app.windows().exists(kScreenshotLabel)) return fail(missing_window_text(kScreenshotLabel));
        return app.windows().hide(kScreenshotLabel);
    });
    // The overlay stays open and a later finish can still complete it.
    if (!hidden) co_return hidden;
    auto& state = screenshot_state(app);
    state.in_progress.store(false);

    Status outcome = co_await carry_out(app, locale, input);

    (void)state.capture.take();
    // Sent after success and failure alike, once the action has ended and the capture slot is
    // empty.
    app.emit("screenshot-reset", nullptr);
    // A successful pin or save is silent; copy and cancel are confirmed aloud.
    if (!outcome) {
        emit_pet_speak(app, outcome.error());
    } else if (input.action == "copy") {
        emit_pet_speak(app, localized(app, locale, "toast_screenshot_copied"));
    } else if (input.action == "cancel") {
        emit_pet_speak(app, localized(app, locale, "toast_screenshot_cancelled"));
    }
    co_return outcome;
}

Json get_screenshot_payload(App& app, std::string_view label) {
    // Peeking leaves the slot filled, so a page that reloads can ask again. A window with another
    // label, or an empty slot, gets null.
    auto& state = screenshot_state(app);
    std::optional<ScreenshotPayload> payload;
    if (label == kScreenshotLabel)
        payload = state.capture.peek();
    else if (label == kScreenshotPinLabel)
        payload = state.pin.peek();
    return payload ? screenshot_payload_json(*payload) : Json(nullptr);
}

Status screenshot_ready(App& app, std::string_view label) {
    if (label != kScreenshotLabel) return fail("Only the screenshot overlay may signal readiness.");
    (void)app.windows().show(kScreenshotLabel);
    // The window is shown before it is raised and focused. The result of showing it is dropped, so
    // the caller learns of a focus failure alone.
    raise_window_level(app, kScreenshotLabel);
    return app.windows().focus(kScreenshotLabel);
}

Status close_pinned_screenshot(App& app) {
    (void)screenshot_state(app).pin.take();
    if (!app.windows().exists(kScreenshotPinLabel)) return {};
    return app.windows().hide(kScreenshotPinLabel);
}

}  // namespace tovalin
