#pragma once
// A mutex that remembers a holder that unwound with an exception: every later lock fails
// with the owner's text instead of handing out state that may be half-changed.
#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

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
        ~Guard() {
            if (!m_owner) return;
            if (std::uncaught_exceptions() > m_uncaught) m_owner->m_poisoned = true;
            m_owner->m_mutex.unlock();
        }

    private:
        friend class PoisonMutex;
        explicit Guard(PoisonMutex& owner) : m_owner(&owner), m_uncaught(std::uncaught_exceptions()) {}
        PoisonMutex* m_owner;
        int m_uncaught;
    };

    // Waits for the mutex; fails with `poisoned_text` once a holder unwound.
    Result<Guard> lock(std::string_view poisoned_text) {
        m_mutex.lock();
        Guard guard(*this);
        if (m_poisoned) return fail(std::string(poisoned_text));
        return guard;
    }

    bool poisoned() const { return m_poisoned; }
    // Tests: a holder that failed inside.
    void poison() { m_poisoned = true; }

private:
    std::mutex m_mutex;
    std::atomic<bool> m_poisoned{false};
};

}  // namespace tovalin
