#pragma once
// The application handle: the shell, the run time, the compiled-in context, the managed
// states (one instance per type, first registration wins) and the command registry.
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>

#include "app/events.hpp"
#include "core/json.hpp"
#include "core/panic.hpp"
#include "core/result.hpp"
#include "platform/shell.hpp"

namespace tovalin {

struct ApplicationContext;
class Runtime;  // core/runtime.hpp: Asio stays out of this header
class CommandRegistry;
std::string demangled_type_name(const std::type_info& type);

// The failure of run_on_main once the event loop has ended.
inline constexpr std::string_view kEventLoopEndedText = "event loop has ended";

class App {
public:
    App(platform::Shell& shell, Runtime& runtime, const ApplicationContext& context);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    platform::Shell& shell() const { return m_shell; }
    platform::WindowSystem& windows() const { return m_shell.windows(); }
    Runtime& runtime() const { return m_runtime; }
    const ApplicationContext& context() const { return m_context; }
    CommandRegistry& commands() const { return *m_commands; }
    Events& events() const { return m_events; }

    std::optional<std::filesystem::path> data_dir() const;
    std::optional<std::filesystem::path> cache_dir() const;
    std::optional<std::filesystem::path> log_dir() const;

    void emit(std::string_view event, const Json& payload) const { m_shell.emit(event, payload); }
    void emit_to(std::string_view label, std::string_view event, const Json& payload) const {
        m_shell.emit_to(label, event, payload);
    }

    // Registers a managed state; a type that is already registered keeps its instance.
    template <class T>
    T& manage(std::unique_ptr<T> state) {
        std::lock_guard lock(m_states_mutex);
        auto [it, inserted] = m_states.try_emplace(std::type_index(typeid(T)), nullptr);
        if (inserted) it->second = std::shared_ptr<void>(std::move(state));
        return *static_cast<T*>(it->second.get());
    }

    template <class T>
    T* try_state() const {
        std::lock_guard lock(m_states_mutex);
        auto it = m_states.find(std::type_index(typeid(T)));
        return it == m_states.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    // A state that was never registered is a broken invariant.
    template <class T>
    T& state() const {
        if (T* s = try_state<T>()) return *s;
        fatal("state() called before manage() for " + demangled_type_name(typeid(T)));
    }

    // Ports: interfaces a subsystem owns and another provides (src/program/wiring.cpp). Providing
    // one again replaces it (tests put fakes in place); reading one nobody provided is a
    // broken invariant.
    template <class P>
    void provide(std::unique_ptr<P> port) {
        std::lock_guard lock(m_states_mutex);
        m_ports[std::type_index(typeid(P))] = std::shared_ptr<void>(std::move(port));
    }

    template <class P>
    bool has_port() const {
        std::lock_guard lock(m_states_mutex);
        return m_ports.contains(std::type_index(typeid(P)));
    }

    template <class P>
    P& port() const {
        {
            std::lock_guard lock(m_states_mutex);
            auto it = m_ports.find(std::type_index(typeid(P)));
            if (it != m_ports.end()) return *static_cast<P*>(it->second.get());
        }
        fatal("port() called before provide() for " + demangled_type_name(typeid(P)));
    }

    // Runs `fn` on the main thread and waits for its value. Runs inline on the main thread;
    // fails instead of hanging once the event loop has ended. Never call it holding a lock
    // that main-thread code may take.
    template <class F>
    auto run_on_main(F fn) const -> Result<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        if (m_shell.on_main_thread()) {
            if constexpr (std::is_void_v<R>) {
                fn();
                return {};
            } else {
                return fn();
            }
        }
        if (m_shell.loop_ended()) return fail(std::string(kEventLoopEndedText));
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        // The queued work holds the only reference, so dropping it breaks the promise.
        m_shell.post([promise = std::move(promise), fn = std::move(fn)]() mutable {
            if constexpr (std::is_void_v<R>) {
                fn();
                promise->set_value();
            } else {
                promise->set_value(fn());
            }
        });
        // A post dropped after the loop ended breaks the promise.
        try {
            if constexpr (std::is_void_v<R>) {
                future.get();
                return {};
            } else {
                return future.get();
            }
        } catch (const std::future_error&) {
            return fail(std::string(kEventLoopEndedText));
        }
    }

private:
    platform::Shell& m_shell;
    Runtime& m_runtime;
    const ApplicationContext& m_context;
    std::unique_ptr<CommandRegistry> m_commands;
    mutable std::mutex m_states_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_ports;
    mutable Events m_events;
};

}  // namespace tovalin
