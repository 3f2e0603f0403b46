#pragma once
// Every local stage of making a clip is reported three ways: as a lifecycle event of the
// action, as the action's "process" pipeline step, and as a "local-clip-progress" event. A
// report for an attempt the action no longer runs does nothing.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "local_clips/runtime_port.hpp"

namespace tovalin {

class App;

// 99 x min(1, done / total) when both counts are given and total is not 0, else 0.
double stage_percent(std::optional<std::uint64_t> done, std::optional<std::uint64_t> total);

// A progress report of a named stage ("downloading", "downloaded", "sampling", "framing",
// "encoding", "verifying", "confirming"); any other name is ignored. Never fails.
void report_clip_progress(App& app, std::string_view attempt_id, std::string_view pet_id, std::string_view clip_key,
                          std::string_view stage, std::optional<std::uint64_t> done, std::optional<std::uint64_t> total,
                          bool force);

// The first report of a download: "downloading" at 0 bytes, forced.
void report_download_start(App& app, std::string_view attempt_id, std::string_view pet_id, std::string_view clip_key,
                           std::optional<std::uint64_t> total);

// Applies a pipeline-step event; the updated entry or the rejection.
Result<ClipAttemptState> report_pipeline_step(App& app, std::string_view pet_id, std::string_view clip_key,
                                              std::string_view attempt_id, PipelineStepId step,
                                              PipelineStepStatus status,
                                              std::optional<std::string> detail = std::nullopt);

}  // namespace tovalin
