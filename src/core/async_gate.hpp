#pragma once
// An awaitable mutual-exclusion gate for tasks on the run time: a task that waits for it is
// suspended, not blocking a worker thread, and the gate passes to waiters in arrival order.
#include <asio.hpp>
#include <deque>
#include <functional>
#include <mutex>

namespace tovalin {

class AsyncGate {
public:
    // Releases the gate when dropped.
    class Held {
    public:
        Held() = default;
        explicit Held(AsyncGate* gate) : m_gate(gate) {}
        Held(Held&& other) noexcept : m_gate(std::exchange(other.m_gate, nullptr)) {}
        Held& operator=(Held&& other) noexcept {
            if (this != &other) {
                release();
                m_gate = std::exchange(other.m_gate, nullptr);
            }
            return *this;
        }
        ~Held() { release(); }
        void release() {
            if (m_gate) std::exchange(m_gate, nullptr)->unlock();
        }

    private:
        AsyncGate* m_gate = nullptr;
    };

    // Waits for the gate and takes it.
    asio::awaitable<Held> acquire() {
        co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
            [this](auto handler) {
                std::unique_lock lock(m_mutex);
                if (!m_taken) {
                    m_taken = true;
                    lock.unlock();
                    auto exec = asio::get_associated_executor(handler);
                    asio::post(exec, std::move(handler));
                    return;
                }
                auto exec = asio::get_associated_executor(handler);
                m_waiters.push_back([exec, handler = std::make_shared<decltype(handler)>(std::move(
                                               handler))]() mutable { asio::post(exec, std::move(*handler)); });
            },
            asio::use_awaitable);
        co_return Held(this);
    }

    // Tasks waiting for the gate.
    std::size_t waiting() const {
        std::lock_guard lock(m_mutex);
        return m_waiters.size();
    }

    bool taken() const {
        std::lock_guard lock(m_mutex);
        return m_taken;
    }

private:
    // Hands the gate to the first waiter, or opens it.
    void unlock() {
        std::function<void()> next;
        {
            std::lock_guard lock(m_mutex);
            if (m_waiters.empty()) {
                m_taken = false;
                return;
            }
            next = std::move(m_waiters.front());
            m_waiters.pop_front();
        }
        next();
    }

    mutable std::mutex m_mutex;
    bool m_taken = false;
    std::deque<std::function<void()>> m_waiters;
};

}  // namespace tovalin
