#include "pet_runtime/pointer_near.hpp"

#include <pthread.h>

#include "app/app.hpp"
#include "core/try.hpp"
#include "pet_runtime/pet_window.hpp"
#include "window/geometry.hpp"

namespace tovalin {

std::optional<Json> pointer_near_update(PointerNearState& state, platform::Point at, platform::Size size) {
    const double m = kPointerNearMargin;
    bool near = at.x >= -m && at.y >= -m && at.x <= size.width + m && at.y <= size.height + m;
    if (state.near == near) return std::nullopt;
    state.near = near;
    state.at = at;
    return Json{{"near", near}, {"x", at.x}, {"y", at.y}};
}

bool PointerNearWatch::window_shown() const {
    std::lock_guard lock(m_state_mutex);
    return m_window.shown;
}

PointerNearState PointerNearWatch::state() const {
    std::lock_guard lock(m_state_mutex);
    return m_state;
}

void PointerNearWatch::tell(App& app, platform::Point at, platform::Size size) {
    std::optional<Json> message;
    {
        std::lock_guard lock(m_state_mutex);
        if (!m_window.shown) return;
        message = pointer_near_update(m_state, at, size);
    }
    // Off the main thread the shell queues the delivery.
    if (message) app.emit_to(kPetLabel, "pet-pointer-near", *message);
}

void check_pointer_near(App& app) {
    auto* watch = app.try_state<PointerNearWatch>();
    if (!watch) return;
    auto visible = app.windows().is_visible(kPetLabel);
    PointerNearWindow window{.shown = visible && *visible};
    if (window.shown) {
        window.id = app.windows().native_window_id(kPetLabel).value_or(0);
        window.scale = usable_scale(app.windows().scale_factor(kPetLabel).value_or(1.0));
    }
    bool shown_now;
    {
        std::lock_guard lock(watch->m_state_mutex);
        shown_now = window.shown && !watch->m_window.shown;
        watch->m_window = window;
        if (!window.shown) watch->m_state = {};
    }
    if (shown_now) {
        // The sampling thread sleeps while the window is hidden: it reads again from now on.
        {
            std::lock_guard lock(watch->m_mutex);
            watch->m_shown_news = true;
        }
        watch->m_wake.notify_all();
    }
    // Between shows the sampling thread reads at least once per look, which also sees the
    // window move under a still pointer: only a show needs the comparison here, the thread's
    // last reading being from before the window was hidden.
    if (!shown_now) return;
    auto at = get_mouse_position(app, kPetLabel);
    auto size = app.windows().size(kPetLabel);
    if (at && size) watch->tell(app, *at, *size);
}

bool sample_pointer_near(App& app, PointerNearWatch& watch, platform::PointerSampler& sampler) {
    PointerNearWindow window;
    {
        std::lock_guard lock(watch.m_state_mutex);
        window = watch.m_window;
    }
    if (!window.shown || window.id == 0) return false;
    auto reading = sampler.read(window.id);
    if (!reading || reading == watch.m_last) return false;
    watch.m_last = reading;
    const double s = window.scale;
    watch.tell(app, {reading->x / s, reading->y / s}, {reading->width / s, reading->height / s});
    return true;
}

PointerNearWatch::~PointerNearWatch() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_sampler) m_sampler->interrupt();
    if (m_thread.joinable()) m_thread.join();
}

Status start_pointer_near_watch(App& app) {
    auto sampler = TRY(platform::open_desktop_pointer_sampler());
    auto& watch = app.manage(std::make_unique<PointerNearWatch>());
    if (watch.m_thread.joinable()) return {};
    watch.m_sampler = std::move(sampler);
    try {
        watch.m_thread = std::thread([&app, &watch, sampler = watch.m_sampler] {
            pthread_setname_np(pthread_self(), "tovalin-pointer");
            using Clock = std::chrono::steady_clock;
            auto next_look = Clock::now();
            bool moved = false;
            for (;;) {
                auto now = Clock::now();
                if (now >= next_look) {
                    next_look = now + kPointerNearLookPeriod;
                    // One look queued at a time: a busy main thread never piles them up.
                    if (!watch.m_check_queued.exchange(true))
                        app.shell().post([&app, &watch] {
                            watch.m_check_queued = false;
                            check_pointer_near(app);
                        });
                }
                auto until_look = std::chrono::ceil<std::chrono::milliseconds>(next_look - now);
                bool shown = watch.window_shown();
                if (shown && !moved) {
                    // Nothing moved at the last reading: wait for the pointer to move.
                    sampler->wait_for_motion(until_look);
                } else {
                    // Hidden: sleep until the next look, or until a look finds the window shown.
                    // Moving: the next reading in one period, a longer one near the window.
                    auto period = !shown                               ? until_look
                                  : watch.state().near.value_or(false) ? kPointerLeavePeriod
                                                                       : kPointerNearPeriod;
                    std::unique_lock lock(watch.m_mutex);
                    watch.m_wake.wait_for(lock, period, [&] { return watch.m_stop || watch.m_shown_news; });
                    watch.m_shown_news = false;
                }
                {
                    std::lock_guard lock(watch.m_mutex);
                    if (watch.m_stop) return;
                }
                moved = sample_pointer_near(app, watch, *sampler);
            }
        });
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    return {};
}

}  // namespace tovalin
