#pragma once
// Typed notifications on the application: the publisher does not know its subscribers, and
// any number of them (none included) may listen to an event type. Each event type is declared
// beside its publisher.
#include <functional>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace tovalin {

class Events {
public:
    template <class E>
    void subscribe(std::function<void(const E&)> handler) {
        std::lock_guard lock(m_mutex);
        m_handlers[std::type_index(typeid(E))].push_back(
            [handler = std::move(handler)](const void* event) { handler(*static_cast<const E*>(event)); });
    }

    // Handlers run on the publishing thread, in the order they subscribed, outside the lock.
    template <class E>
    void publish(const E& event) const {
        std::vector<std::function<void(const void*)>> handlers;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_handlers.find(std::type_index(typeid(E)));
            if (it == m_handlers.end()) return;
            handlers = it->second;
        }
        for (const auto& handler : handlers) handler(&event);
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::vector<std::function<void(const void*)>>> m_handlers;
};

}  // namespace tovalin
