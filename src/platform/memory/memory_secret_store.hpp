#pragma once
// In-memory secret store for tests: a map of items, with injectable failures per operation
// and a "hang" that blocks a call until its stop token is raised (a keyring waiting for its
// password).
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/secret_store.hpp"

namespace tovalin::platform {

class MemorySecretStore : public SecretStore {
public:
    enum class Op { open, read, write, remove };

    Status open(const SecretItem&, std::stop_token stop) override {
        if (auto f = scripted(Op::open, stop)) return fail(*f);
        return {};
    }
    Result<std::optional<std::string>> read(const SecretItem& item, std::stop_token stop) override {
        if (auto f = scripted(Op::read, stop)) return fail(*f);
        std::lock_guard lock(m_mutex);
        auto it = m_items.find(key(item));
        if (it == m_items.end()) return std::optional<std::string>{};
        return std::optional<std::string>{it->second};
    }
    Status write(const SecretItem& item, std::string_view secret, std::stop_token stop) override {
        if (auto f = scripted(Op::write, stop)) return fail(*f);
        std::unique_lock lock(m_mutex);
        // A locked store waits for its unlock (the person typing the password) or the caller.
        ++m_waiting_for_unlock;
        m_changed.notify_all();
        bool unlocked = m_changed.wait(lock, stop, [&] { return !m_locked; });
        --m_waiting_for_unlock;
        if (!unlocked) return fail("cancelled");
        m_items[key(item)] = std::string(secret);
        ++m_writes;
        return {};
    }
    Result<bool> write_needs_unlock(const SecretItem&, std::stop_token) override {
        std::lock_guard lock(m_mutex);
        return m_locked;
    }
    Result<bool> remove(const SecretItem& item, std::stop_token stop) override {
        if (auto f = scripted(Op::remove, stop)) return fail(*f);
        std::lock_guard lock(m_mutex);
        return m_items.erase(key(item)) > 0;
    }

    // Test side.
    void set(const SecretItem& item, std::string secret) {
        std::lock_guard lock(m_mutex);
        m_items[key(item)] = std::move(secret);
    }
    std::optional<std::string> get(const SecretItem& item) const {
        std::lock_guard lock(m_mutex);
        auto it = m_items.find(key(item));
        if (it == m_items.end()) return std::nullopt;
        return it->second;
    }
    int writes() const {
        std::lock_guard lock(m_mutex);
        return m_writes;
    }
    // The operation fails with `message` from now on (nullopt: works again).
    void fail_on(Op op, std::optional<std::string> message) {
        std::lock_guard lock(m_mutex);
        m_failures[op] = std::move(message);
    }
    // Locked, a write waits until unlock() (or until its caller gives up).
    void lock() {
        std::lock_guard lock(m_mutex);
        m_locked = true;
    }
    void unlock() {
        std::lock_guard lock(m_mutex);
        m_locked = false;
        m_changed.notify_all();
    }
    // Waits until a write waits for the unlock.
    bool wait_for_write_waiting_for_unlock(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_waiting_for_unlock > 0; });
    }
    // The operation blocks until its caller gives up (its stop token is raised).
    void hang_on(Op op, bool hang) {
        std::lock_guard lock(m_mutex);
        m_hangs[op] = hang;
    }

private:
    static std::pair<std::string, std::string> key(const SecretItem& item) { return {item.service, item.account}; }

    std::optional<std::string> scripted(Op op, std::stop_token stop) {
        std::unique_lock lock(m_mutex);
        if (m_hangs[op]) {
            std::condition_variable_any cv;
            cv.wait(lock, stop, [] { return false; });
            return std::string("cancelled");
        }
        auto it = m_failures.find(op);
        if (it != m_failures.end() && it->second) return it->second;
        return std::nullopt;
    }

    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, std::string> m_items;
    std::map<Op, std::optional<std::string>> m_failures;
    std::map<Op, bool> m_hangs;
    int m_writes = 0;
    bool m_locked = false;
    int m_waiting_for_unlock = 0;
    std::condition_variable_any m_changed;
};

}  // namespace tovalin::platform
