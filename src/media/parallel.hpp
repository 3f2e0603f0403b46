#pragma once
// Frame work spread over a few threads: per-frame steps that touch only their own frame run in
// parallel, and callers keep files, reports and the first failure in frame order themselves.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tovalin {

// Half the cores, at least 1 and at most the blocking pool's 8 threads: the pet shares the
// desktop with everything else.
inline std::size_t frame_workers() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 8);
}

// Runs fn(i) for every i in [begin, end) on up to frame_workers() threads and waits for all.
template <class Fn>
void for_each_parallel(std::size_t begin, std::size_t end, Fn&& fn) {
    if (begin >= end) return;
    std::atomic<std::size_t> next{begin};
    auto work = [&] {
        for (std::size_t i = next++; i < end; i = next++) fn(i);
    };
    const std::size_t helpers = std::min(frame_workers(), end - begin) - 1;
    std::vector<std::jthread> threads;
    threads.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
    work();
}

// A fixed set of frame_workers() threads taking tasks in the order given, for work that arrives
// a frame at a time. The destructor runs what is queued, then joins.
class TaskPool {
public:
    explicit TaskPool(std::size_t workers = frame_workers()) {
        m_threads.reserve(workers);
        for (std::size_t i = 0; i < workers; ++i) m_threads.emplace_back([this] { run(); });
    }
    ~TaskPool() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_ready.notify_all();
        m_threads.clear();
    }
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    std::size_t size() const { return m_threads.size(); }
    void submit(std::function<void()> task) {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_ready.notify_one();
    }
    // Ahead of everything queued: short work that a stage feeding the pool is waiting on.
    void submit_first(std::function<void()> task) {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_front(std::move(task));
        }
        m_ready.notify_one();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
                if (m_tasks.empty()) return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::vector<std::jthread> m_threads;  // last: joined before the queue goes
};

}  // namespace tovalin
