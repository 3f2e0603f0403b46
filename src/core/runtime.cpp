/*
 * Runs one event loop on several named worker threads beside a separate pool, and shuts both down
 * in stop().
 */
#include "core/runtime.hpp"

#include <pthread.h>

namespace tovalin {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : m_guard(asio::make_work_guard(m_io)), m_blocking(blocking_threads) {
    for (unsigned i = 0; i < workers; ++i) {
        m_workers.emplace_back([this] {
            pthread_setname_np(pthread_self(), "tovalin-worker");
            m_io.run();
        });
    }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    m_guard.reset();
    m_io.stop();
    for (auto& t : m_workers)
        if (t.joinable()) t.join();
    // With the list emptied, the destructor's call after an explicit stop() has no worker left to
    // join.
    m_workers.clear();
    m_blocking.stop();
    m_blocking.join();
}

}  // namespace tovalin
