#include "pet_runtime/pointer_near.hpp"

#include <pthread.h>

#include "app/app.hpp"
#include "pet_runtime/pet_window.hpp"
#include "platform/pointer_sampler.hpp"
#include "window/geometry.hpp"

namespace tovalin {

std::optional<Json> pointer_near_update(PointerNearState& state, platform::Point at, platform::Size size) {
    const double m = kPointerNearMargin;
    bool near = at.x >= -m && at.y >= -m && at.x <= size.width + m && at.y <= size.height + m;
    bool moved = at.x != state.at.x || at.y != state.at.y;
    if (state.near == near && (!near || !moved)) return std::nullopt;
    state.near = near;
    state.at = at;
    return Json{{"near", near}, {"x", at.x}, {"y", at.y}};
}

void check_pointer_near(App& app) {
    auto* watch = app.try_state<PointerNearWatch>();
    if (!watch) return;
    auto visible = app.windows().is_visible(kPetLabel);
    watch->m_shown = visible && *visible;
    if (!watch->m_shown) {
        watch->state = {};
        return;
    }
    auto at = get_mouse_position(app, kPetLabel);
    auto size = app.windows().size(kPetLabel);
    if (!at || !size) return;
    if (auto message = pointer_near_update(watch->state, *at, *size))
        app.emit_to(kPetLabel, "pet-pointer-near", *message);
}

PointerNearWatch::~PointerNearWatch() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

Status start_pointer_near_watch(App& app) {
    auto sampler = platform::open_desktop_pointer_sampler();
    if (!sampler) return fail(sampler.error());
    auto& watch = app.manage(std::make_unique<PointerNearWatch>());
    if (watch.m_thread.joinable()) return {};
    try {
        watch.m_thread = std::thread([&app, &watch, sampler = std::move(*sampler)] {
            pthread_setname_np(pthread_self(), "tovalin-pointer");
            std::optional<std::pair<int, int>> last;
            for (int sample = 1;; ++sample) {
                {
                    std::unique_lock lock(watch.m_mutex);
                    if (watch.m_wake.wait_for(lock, kPointerNearPeriod, [&] { return watch.m_stop; })) return;
                }
                bool recheck = sample % kPointerNearRecheckSamples == 0;
                if (!watch.m_shown && !recheck) continue;
                auto at = sampler->read();
                bool moved = at != last;
                last = at;
                if (!moved && !recheck) continue;
                // One check queued at a time: a busy main thread never piles them up.
                if (watch.m_check_queued.exchange(true)) continue;
                app.shell().post([&app, &watch] {
                    watch.m_check_queued = false;
                    check_pointer_near(app);
                });
            }
        });
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    return {};
}

}  // namespace tovalin
