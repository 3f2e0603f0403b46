#pragma once
// The single sender of "local-clip-progress". Reports come far faster than pages need them,
// so each (pet, clip) keeps the stage and time of the last report let through: a repeat of
// that stage within 200 ms is dropped; a change of stage or a forced report always passes,
// and only those are written to the debug log.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.hpp"

namespace tovalin {

class App;

class ClipProgressThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    enum class Verdict { Drop, Pass, PassAndLog };

    explicit ClipProgressThrottle(Clock clock = [] { return std::chrono::steady_clock::now(); })
        : m_clock(std::move(clock)) {}

    // Decides one report and records it when it passes.
    Verdict offer(std::string_view pet_id, std::string_view clip_key, std::string_view stage, bool force);

private:
    struct Last {
        std::string stage;
        std::chrono::steady_clock::time_point at;
    };
    Clock m_clock;
    std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, Last> m_last;
};

// The event payload, keys in order; counts left out when not given.
Json clip_progress_payload(std::string_view pet_id, std::string_view clip_key, std::string_view stage,
                           std::optional<std::uint64_t> completed, std::optional<std::uint64_t> total);

// Decides, logs and emits one report to every window. Never fails. Takes the throttle's own
// lock only briefly; the action runtime's lock may be held by the caller (it comes first).
void emit_local_clip_progress(App& app, std::string_view pet_id, std::string_view clip_key, std::string_view stage,
                              std::optional<std::uint64_t> completed, std::optional<std::uint64_t> total, bool force);

// The application's throttle (created on first use). Tests register their own first, with a
// hand-driven clock.
ClipProgressThrottle& clip_progress_throttle(App& app);

}  // namespace tovalin
