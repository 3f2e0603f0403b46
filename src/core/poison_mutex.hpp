#pragma once
// A mutex that remembers a holder that unwound with an exception: every later lock fails
// with the owner's text instead of handing out state that may be half-changed. It knows the
// thread holding it, so that the holder's own try answers "busy" instead of deadlocking.
#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/result.hpp"

namespace tovalin {

class PoisonMutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept : m_owner(other.m_owner), m_uncaught(other.m_uncaught) {
            other.m_owner = nullptr;
        }
        Guard& operator=(Guard&&) = delete;
        ~Guard() { release(); }

        // Releases now; poisons the mutex when the holder is unwinding since it took it.
        void release() {
            if (!m_owner) return;
            if (std::uncaught_exceptions() > m_uncaught) m_owner->m_poisoned = true;
            m_owner->m_holder = std::thread::id{};
            m_owner->m_mutex.unlock();
            m_owner = nullptr;
        }
        bool held() const { return m_owner != nullptr; }

    private:
        friend class PoisonMutex;
        explicit Guard(PoisonMutex& owner) : m_owner(&owner), m_uncaught(std::uncaught_exceptions()) {
            owner.m_holder = std::this_thread::get_id();
        }
        PoisonMutex* m_owner;
        int m_uncaught;
    };

    enum class TryFailure { Busy, Poisoned };

    // Waits for the mutex; fails with `poisoned_text` once a holder unwound.
    Result<Guard> lock(std::string_view poisoned_text) {
        auto guard = lock_even_if_poisoned();
        if (m_poisoned) return fail(std::string(poisoned_text));  // the guard releases it
        return guard;
    }
    // Waits for the mutex whether or not a holder unwound, for work that is sound on any state.
    Guard lock_even_if_poisoned() {
        m_mutex.lock();
        return Guard(*this);
    }
    // Never waits; the holding thread itself is told Busy too.
    std::expected<Guard, TryFailure> try_lock() {
        if (held_by_this_thread()) return std::unexpected(TryFailure::Busy);
        if (!m_mutex.try_lock()) return std::unexpected(TryFailure::Busy);
        Guard guard(*this);
        if (m_poisoned) return std::unexpected(TryFailure::Poisoned);
        return guard;
    }

    bool held_by_this_thread() const { return m_holder.load() == std::this_thread::get_id(); }
    bool poisoned() const { return m_poisoned; }
    // Tests: a holder that failed inside.
    void poison() { m_poisoned = true; }

private:
    std::mutex m_mutex;
    std::atomic<std::thread::id> m_holder{};
    std::atomic<bool> m_poisoned{false};
};

}  // namespace tovalin
