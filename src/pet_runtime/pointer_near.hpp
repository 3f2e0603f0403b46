#pragma once
// The pet page needs to know where the pointer is only while it is near the pet window: then
// it gives the window the current frame's opaque pixels as the region that takes the pointer,
// and the X server routes every press and move by that region. A thread reads the pointer over
// the pet window on a display connection of its own and sends "pet-pointer-near" {near, x, y}
// to the pet page when the pointer comes near the window or leaves it, x and y being the
// pointer in the window's logical coordinates as `get_mouse_position` gives them. It reads
// every 40 ms while the pointer moves away from the window, four times a second while it moves
// near it (only its leaving is still to be seen), and after a reading that found nothing moved
// it waits for the pointer to move (or for the next look, when it reads once more: the window
// may have moved under a still pointer). The main thread looks at the window once a second
// (shown or hidden, its native id and scale) and, after a show, makes the same comparison to
// tell the page afresh. While the window is hidden the pointer is not read and the thread wakes
// only for the looks.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/pointer_sampler.hpp"
#include "platform/window_system.hpp"

namespace tovalin {

class App;

// Logical pixels around the window within which the pointer counts as near.
inline constexpr double kPointerNearMargin = 48;
inline constexpr std::chrono::milliseconds kPointerNearPeriod{40};
// While the pointer moves near the window, whether it has left is read this seldom: the X server
// routes it by the window's hit region meanwhile, and leaving only spares the page its work.
inline constexpr std::chrono::milliseconds kPointerLeavePeriod{250};
// Between the main thread's looks at the window.
inline constexpr std::chrono::milliseconds kPointerNearLookPeriod{1000};

// What the pet page was last told; `near` is empty until it has been told anything since the
// window was last shown.
struct PointerNearState {
    std::optional<bool> near;
    platform::Point at{};
};

// The message for the pointer at `at` (window coordinates) over a window of `size`, or nullopt
// when it would tell the page nothing new. Updates `state` with what is sent.
std::optional<Json> pointer_near_update(PointerNearState& state, platform::Point at, platform::Size size);

// The pet window as the sampling thread reads it, refreshed by the main thread's looks.
struct PointerNearWindow {
    bool shown = false;
    std::uint64_t id = 0;
    double scale = 1;
};

class PointerNearWatch;

// The main thread's look at the pet window: refreshes what the sampling thread reads, forgets
// what the page was told while the window is hidden, and compares the pointer with the window.
void check_pointer_near(App& app);

// One reading of the sampling thread: the pointer over the pet window, sent on a change. True
// when the pointer moved against the window since the last reading.
bool sample_pointer_near(App& app, PointerNearWatch& watch, platform::PointerSampler& sampler);

// The sampling thread, managed by the application; it ends with it.
class PointerNearWatch {
public:
    PointerNearWatch() = default;
    ~PointerNearWatch();
    PointerNearWatch(const PointerNearWatch&) = delete;
    PointerNearWatch& operator=(const PointerNearWatch&) = delete;

    PointerNearState state() const;
    // The pet window was shown at the main thread's last look.
    bool window_shown() const;

private:
    friend Status start_pointer_near_watch(App& app);
    friend void check_pointer_near(App& app);
    friend bool sample_pointer_near(App& app, PointerNearWatch& watch, platform::PointerSampler& sampler);
    // Compares and sends; either thread.
    void tell(App& app, platform::Point at, platform::Size size);

    mutable std::mutex m_state_mutex;
    PointerNearState m_state;
    PointerNearWindow m_window;
    std::optional<platform::PointerInWindow> m_last;  // sampling thread only

    std::shared_ptr<platform::PointerSampler> m_sampler;  // set before the thread starts
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_shown_news = false;  // a look found the window shown after hidden; under m_mutex
    std::atomic<bool> m_check_queued{false};
};

// Starts the watch; a failure (no X display, no thread) only means the page is never told
// that the pointer came near.
Status start_pointer_near_watch(App& app);

}  // namespace tovalin
