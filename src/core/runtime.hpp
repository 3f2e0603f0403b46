#pragma once
// The asynchronous run time: one Asio io_context on a few worker threads for tasks and
// background loops (C++20 coroutines), and a separate pool for blocking work.
#include <asio.hpp>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

namespace tovalin {

class Runtime {
public:
    explicit Runtime(unsigned workers = 4, unsigned blocking_threads = 8);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return m_io; }
    asio::any_io_executor executor() { return m_io.get_executor(); }

    // Starts a task on the run time; its result is dropped.
    template <class Awaitable>
    void spawn(Awaitable&& task) {
        asio::co_spawn(m_io, std::forward<Awaitable>(task), asio::detached);
    }

    // Runs `fn` on the blocking pool and resumes the awaiting task with its result.
    template <class F>
    auto blocking(F fn) -> asio::awaitable<std::invoke_result_t<F>> {
        // Not a coroutine itself: g++ 12 mishandles a closure parameter that a coroutine moves
        // into a temporary inside a co_await expression (double destruction).
        using R = std::invoke_result_t<F>;
        return asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, R)>(
            [this, fn = std::move(fn)](auto handler) mutable {
                auto exec = asio::get_associated_executor(handler);
                asio::post(m_blocking, [fn = std::move(fn), handler = std::move(handler), exec]() mutable {
                    auto work = asio::make_work_guard(exec);
                    R value = fn();
                    asio::post(exec, [handler = std::move(handler), value = std::move(value)]() mutable {
                        std::move(handler)(nullptr, std::move(value));
                    });
                });
            },
            asio::use_awaitable);
    }

    asio::thread_pool& blocking_pool() { return m_blocking; }

    // Stops the workers; pending tasks are dropped.
    void stop();

private:
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_guard;
    asio::thread_pool m_blocking;
    std::vector<std::thread> m_workers;
};

}  // namespace tovalin
