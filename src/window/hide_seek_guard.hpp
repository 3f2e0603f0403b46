#pragma once
// The hide-and-seek session record and its lock, which doubles as the guard of every
// operation that moves, sizes or switches the pass-through of the pet window.
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "core/poison_mutex.hpp"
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

// The session record behind a poisoning mutex (the owner's own try answers "busy" instead of
// deadlocking; a holder that unwinds with an exception poisons it).
class HideSeekLock {
public:
    class Guard {
    public:
        std::optional<HideSeekSession>& session();
        // Releases now; poisons the lock when the holder is unwinding since it took it.
        void release() { m_guard.release(); }

    private:
        friend class HideSeekLock;
        Guard(HideSeekLock& lock, PoisonMutex::Guard guard) : m_lock(&lock), m_guard(std::move(guard)) {}
        HideSeekLock* m_lock;
        PoisonMutex::Guard m_guard;
    };

    using TryFailure = PoisonMutex::TryFailure;

    // Waits for the lock; taking it twice on one thread is a broken invariant.
    Result<Guard> lock();
    // Never waits; the owning thread is told Busy.
    std::expected<Guard, TryFailure> try_lock();

private:
    PoisonMutex m_mutex;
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
