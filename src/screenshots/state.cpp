/*
 * Holds screenshot pictures between the code that produces them and the pages that show them, and
 * lets the pet speak about the outcome. Each slot locks its own mutex, so a picture can be stored
 * on one thread and read on another.
 */
#include "app/app.hpp"
#include "screenshots/screenshots.hpp"
#include "window/geometry.hpp"
#include "window/window_cell.hpp"

namespace tovalin {

Json screenshot_payload_json(const ScreenshotPayload& payload) {
    Json j = Json::object();
    j["imageDataUrl"] = payload.image_data_url;
    j["scaleFactor"] = payload.scale_factor;
    return j;
}

void PayloadSlot::store(ScreenshotPayload payload) {
    std::lock_guard lock(m_mutex);
    m_payload = std::move(payload);
}

std::optional<ScreenshotPayload> PayloadSlot::take() {
    std::lock_guard lock(m_mutex);
    // Moving out of an optional would leave it engaged with an emptied payload; the exchange makes
    // the slot truly empty.
    return std::exchange(m_payload, std::nullopt);
}

std::optional<ScreenshotPayload> PayloadSlot::peek() const {
    std::lock_guard lock(m_mutex);
    return m_payload;
}

ScreenshotState& screenshot_state(App& app) {
    return window_cell<ScreenshotState>(app);
}

void emit_pet_speak(App& app, std::string_view text) {
    auto has_pet = app.run_on_main([&app] { return app.windows().exists(kPetLabel); });
    // The text is dropped without an error when the main thread could not be asked or there is no
    // pet window.
    if (has_pet && *has_pet) app.emit("pet-speak", Json(std::string(text)));
}

}  // namespace tovalin
