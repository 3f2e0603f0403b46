#pragma once
// The hide-and-seek session record and its lock, which doubles as the guard of every
// operation that moves, sizes or switches the pass-through of the pet window.
#include <atomic>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/result.hpp"
#include "window/geometry.hpp"

namespace tovalin {

class App;

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";
inline constexpr std::string_view kHideSeekOwnsPetText = "hide-seek owns pet window";

struct HideSeekSession {
    std::string session_id;
    LogicalRect former;  // the pet window before the game; put back when it ends
};

// A mutex that knows its owner, so that the owner's own try answers "busy" instead of
// deadlocking, and that is poisoned when a holder unwinds with an exception.
class HideSeekLock {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&&) = delete;
        ~Guard();
        std::optional<HideSeekSession>& session();
        // Releases now; poisons the lock when the holder is unwinding since it took it.
        void release();

    private:
        friend class HideSeekLock;
        explicit Guard(HideSeekLock& lock);
        HideSeekLock* m_lock;
        int m_uncaught;
    };

    enum class TryFailure { Busy, Poisoned };

    // Waits for the lock; taking it twice on one thread is a broken invariant.
    Result<Guard> lock();
    // Never waits; the owning thread is told Busy.
    std::expected<Guard, TryFailure> try_lock();

private:
    std::mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    std::atomic<bool> m_poisoned{false};
    std::optional<HideSeekSession> m_session;
};

HideSeekLock& hide_seek_lock(App& app);

// The guard, granted only while no game owns the pet window.
Result<HideSeekLock::Guard> acquire_pet_window_guard(App& app);
// Puts the pet window back when `session_id` is the active session's; the session ends only
// when all three window operations succeeded.
Status restore_pet_window_after_hide_seek(App& app, HideSeekLock::Guard& guard, std::string_view session_id,
                                          bool ignore_cursor);
// Ends any game from outside and returns still holding the lock. Main thread only.
Result<HideSeekLock::Guard> cancel_hide_seek(App& app);

}  // namespace tovalin
