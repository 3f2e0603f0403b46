/*
 * Turns a named stage and its byte or frame counts into one lifecycle event and applies it through
 * the clip runtime port. Only when the port accepts the event and the entry still runs the same
 * attempt do the pipeline step and the progress event follow. The port holds the attempt state;
 * nothing is kept here between calls.
 */
#include "local_clips/stage_reports.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "local_clips/progress.hpp"

namespace tovalin {

// The result stops at 99, the same value "confirming" sends, so a finished count does not read as
// a finished clip. 30 of 120 gives 24.75, and 150 of 120 is clamped to 99.
double stage_percent(std::optional<std::uint64_t> done, std::optional<std::uint64_t> total) {
    if (!done || !total || *total == 0) return 0.0;
    return 99.0 * std::min(1.0, double(*done) / double(*total));
}

void report_clip_progress(App& app, std::string_view attempt_id, std::string_view pet_id, std::string_view clip_key,
                          std::string_view stage, std::optional<std::uint64_t> done, std::optional<std::uint64_t> total,
                          bool force) {
    auto& port = clip_runtime_port(app);
    auto current = port.current_attempt(pet_id, clip_key);
    if (!current || !current->runs(attempt_id)) return;
    if (DebugLog::stage_timing.enabled()) port.enter_timing_stage(attempt_id, pet_id, clip_key, stage);

    ClipLifecycleEvent event;
    if (stage == "framing" || stage == "sampling" || stage == "encoding" || stage == "verifying") {
        event = ev::LocalStage{std::string(attempt_id), stage_percent(done, total)};
    } else if (stage == "downloaded") {
        event = ev::LocalStage{std::string(attempt_id), 0.0};
    } else if (stage == "confirming") {
        event = ev::LocalStage{std::string(attempt_id), 99.0};
    } else if (stage == "downloading") {
        // A missing done count becomes 0, while a missing total is passed on as absent.
        event = ev::Download{std::string(attempt_id), done.value_or(0), total};
    } else {
        return;
    }
    auto updated = port.apply_event(pet_id, clip_key, event);
    // The state is checked again because applying the event may be rejected or may return an entry
    // that runs another attempt.
    if (!updated || !updated->runs(attempt_id)) return;
    // Download stages leave the process step alone. The step's result is dropped on purpose, so a
    // rejected step does not hold back the progress event.
    if (stage != "downloading" && stage != "downloaded")
        (void)report_pipeline_step(app, pet_id, clip_key, updated->attempt_id.value_or(""), PipelineStepId::Process,
                                   PipelineStepStatus::Running, std::string(stage));
    emit_local_clip_progress(app, pet_id, clip_key, stage, done, total, force);
}

void report_download_start(App& app, std::string_view attempt_id, std::string_view pet_id, std::string_view clip_key,
                           std::optional<std::uint64_t> total) {
    report_clip_progress(app, attempt_id, pet_id, clip_key, "downloading", 0, total, true);
}

Result<ClipAttemptState> report_pipeline_step(App& app, std::string_view pet_id, std::string_view clip_key,
                                              std::string_view attempt_id, PipelineStepId step,
                                              PipelineStepStatus status, std::optional<std::string> detail) {
    return clip_runtime_port(app).apply_event(pet_id, clip_key,
                                              ev::Pipeline{std::string(attempt_id), step, status, std::move(detail)});
}

}  // namespace tovalin
