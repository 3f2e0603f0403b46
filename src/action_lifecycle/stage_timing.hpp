#pragma once
// Per-attempt stage timing, kept only while debug logging is on: the local stages of an attempt
// and the seconds spent in each, written as one "[tovalin-stage-timing] " line when the attempt
// ends in ready or failed.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovalin {

class App;

struct StageTiming {
    using Instant = std::chrono::steady_clock::time_point;
    std::string pet_id;
    std::string action_key;
    std::string current_stage;
    std::vector<std::pair<std::string, double>> stages;  // first-seen order, one entry per name
    Instant started;
    Instant stage_started;
};

// Adds the seconds from `stage_started` to `at` (0 when earlier) to the current stage's entry.
void close_timing_stage(StageTiming& timing, StageTiming::Instant at);

// {"action","outcome","pet","stages_s","total_s"}: compact, members in byte order, two decimals.
std::string stage_timing_record(const StageTiming& timing, StageTiming::Instant end, bool failed);

// The attempts being timed, under their own lock.
class StageTimings {
public:
    // Opens the attempt's entry on its first stage; on a stage with another name closes the running one.
    void enter(std::string_view attempt_id, std::string_view pet_id, std::string_view action_key,
               std::string_view stage, StageTiming::Instant now);
    // Removes the attempt's entry and gives its record, or nothing when the attempt has none.
    std::optional<std::string> finish(std::string_view attempt_id, StageTiming::Instant end, bool failed);
    bool contains(std::string_view attempt_id) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, StageTiming, std::less<>> m_entries;
};

StageTimings& stage_timings(App& app);

// The application-level calls: nothing happens unless debug logging is on.
void enter_timing_stage(App& app, std::string_view attempt_id, std::string_view pet_id, std::string_view action_key,
                        std::string_view stage);
void finish_stage_timing(App& app, std::string_view attempt_id, bool failed);

}  // namespace tovalin
