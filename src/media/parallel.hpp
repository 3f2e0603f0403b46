#pragma once
// Frame work spread over a few threads: per-frame steps that touch only their own frame run in
// parallel, and callers keep files, reports and the first failure in frame order themselves.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace tovalin {

// Half the cores, at least 1 and at most 6: the pet shares the desktop with everything else.
inline std::size_t frame_workers() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 6);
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

}  // namespace tovalin
