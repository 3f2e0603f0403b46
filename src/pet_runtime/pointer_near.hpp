#pragma once
// The pet page follows the pointer only while it is near the pet window. A thread samples the
// desktop's pointer every 40 ms over a display connection of its own; when the pointer moved
// (and once a second anyway, for a window that moved under a still pointer) the main thread
// compares it with the pet window and sends "pet-pointer-near" {near, x, y} to the pet page
// on every change, x and y being the pointer in the window's logical coordinates as
// `get_mouse_position` gives them. Near the window every move is sent; away from it only the
// change to far. While the window is hidden the pointer is not read; the window is looked at
// once a second.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/window_system.hpp"

namespace tovalin {

class App;

// Logical pixels around the window within which the pointer counts as near.
inline constexpr double kPointerNearMargin = 48;
inline constexpr std::chrono::milliseconds kPointerNearPeriod{40};
// Samples between checks made without a pointer move.
inline constexpr int kPointerNearRecheckSamples = 25;

// What the pet page was last told; `near` is empty until it has been told anything since the
// window was last shown.
struct PointerNearState {
    std::optional<bool> near;
    platform::Point at{};
};

// The message for the pointer at `at` (window coordinates) over a window of `size`, or nullopt
// when it would tell the page nothing new. Updates `state` with what is sent.
std::optional<Json> pointer_near_update(PointerNearState& state, platform::Point at, platform::Size size);

// Compares the pointer with the pet window once and sends the change. Main thread.
void check_pointer_near(App& app);

// The sampling thread, managed by the application; it ends with it.
class PointerNearWatch {
public:
    PointerNearWatch() = default;
    ~PointerNearWatch();
    PointerNearWatch(const PointerNearWatch&) = delete;
    PointerNearWatch& operator=(const PointerNearWatch&) = delete;

    PointerNearState state;  // main thread only

private:
    friend Status start_pointer_near_watch(App& app);
    friend void check_pointer_near(App& app);
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<bool> m_check_queued{false};
    std::atomic<bool> m_shown{true};  // the pet window was shown at the last check
};

// Starts the watch; a failure (no X display, no thread) only means the page is never told
// that the pointer came near.
Status start_pointer_near_watch(App& app);

}  // namespace tovalin
