/*
 * Adds up the seconds an attempt spends in each named stage and turns them into one JSON debug
 * line when the attempt ends. Entering a stage under a new name closes the running one, and
 * finishing closes the last one, so every second between the first stage and the end belongs to
 * some stage. Entries are keyed by attempt id behind the collection's own mutex. The
 * application-level functions return before they look up the collection or read the clock when
 * this log is disabled.
 */
#include "action_lifecycle/stage_timing.hpp"

#include <cmath>
#include <memory>

#include "action_lifecycle/ports.hpp"
#include "app/app.hpp"
#include "core/json.hpp"
#include "core/log.hpp"

namespace tovalin {

namespace {

double seconds_between(StageTiming::Instant from, StageTiming::Instant to) {
    if (to < from) return 0;
    return std::chrono::duration<double>(to - from).count();
}

// JSON has no NaN or infinity, so those become null. Halves round away from zero: 1.236 gives
// 1.24.
Json two_decimals(double x) {
    if (!std::isfinite(x)) return nullptr;
    return std::round(x * 100) / 100;
}

}  // namespace

// A stage entered again adds to its earlier entry: a for 2 s, b for 1 s, then a for 3 s gives a =
// 5, b = 1. `stage_started` is not moved here, so a caller that keeps the entry must set it, or
// the next close counts the same seconds again.
void close_timing_stage(StageTiming& timing, StageTiming::Instant at) {
    double seconds = seconds_between(timing.stage_started, at);
    for (auto& [name, total] : timing.stages) {
        if (name == timing.current_stage) {
            total += seconds;
            return;
        }
    }
    timing.stages.emplace_back(timing.current_stage, seconds);
}

std::string stage_timing_record(const StageTiming& timing, StageTiming::Instant end, bool failed) {
    // nlohmann's sorted object writes members in byte order of their names.
    nlohmann::json stages = nlohmann::json::object();
    for (const auto& [name, seconds] : timing.stages) stages[name] = two_decimals(seconds);
    nlohmann::json record = nlohmann::json::object();
    record["pet"] = timing.pet_id;
    record["action"] = timing.action_key;
    record["outcome"] = failed ? "failed" : "ready";
    record["stages_s"] = std::move(stages);
    record["total_s"] = two_decimals(seconds_between(timing.started, end));
    // The replace handler turns invalid UTF-8 in an id or stage name into a replacement character;
    // the default handler would throw.
    return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void StageTimings::enter(std::string_view attempt_id, std::string_view pet_id, std::string_view action_key,
                         std::string_view stage, StageTiming::Instant now) {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(attempt_id);
    if (it == m_entries.end()) {
        m_entries.emplace(std::string(attempt_id),
                          StageTiming{std::string(pet_id), std::string(action_key), std::string(stage), {}, now, now});
        return;
    }
    // Repeating the running stage's name must not restart its clock; its time simply goes on.
    if (it->second.current_stage == stage) return;
    close_timing_stage(it->second, now);
    it->second.current_stage = std::string(stage);
    it->second.stage_started = now;
}

std::optional<std::string> StageTimings::finish(std::string_view attempt_id, StageTiming::Instant end, bool failed) {
    // The entry is moved out and erased under the lock, then closed and formatted without it. A
    // second finish for the same attempt finds nothing, so an attempt's entry yields one record at
    // most.
    std::optional<StageTiming> entry;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(attempt_id);
        if (it == m_entries.end()) return std::nullopt;
        entry = std::move(it->second);
        m_entries.erase(it);
    }
    close_timing_stage(*entry, end);
    return stage_timing_record(*entry, end, failed);
}

bool StageTimings::contains(std::string_view attempt_id) const {
    std::lock_guard lock(m_mutex);
    return m_entries.find(attempt_id) != m_entries.end();
}

StageTimings& stage_timings(App& app) {
    if (auto* timings = app.try_state<StageTimings>()) return *timings;
    return app.manage(std::make_unique<StageTimings>());
}

void enter_timing_stage(App& app, std::string_view attempt_id, std::string_view pet_id, std::string_view action_key,
                        std::string_view stage) {
    if (!DebugLog::stage_timing.enabled()) return;
    stage_timings(app).enter(attempt_id, pet_id, action_key, stage, action_steady_now(app));
}

void finish_stage_timing(App& app, std::string_view attempt_id, bool failed) {
    if (!DebugLog::stage_timing.enabled()) return;
    if (auto record = stage_timings(app).finish(attempt_id, action_steady_now(app), failed))
        DebugLog::stage_timing.write(*record);
}

}  // namespace tovalin
