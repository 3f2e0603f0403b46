/*
 * Maps the three lifecycle enums to fixed lower-case texts, one switch per enum. The switches have
 * no default label, which lets a compiler's switch warning point at an enumerator added without a
 * text. The returned views refer to string literals, so callers may keep them for the life of the
 * program.
 */
#include "local_clips/clip_lifecycle.hpp"

namespace tovalin {

std::string_view phase_name(ActionPhase phase) {
    switch (phase) {
        case ActionPhase::Idle:
            return "idle";
        case ActionPhase::Starting:
            return "starting";
        case ActionPhase::Queued:
            return "queued";
        case ActionPhase::Generating:
            return "generating";
        case ActionPhase::UserQueued:
            return "user_queued";
        case ActionPhase::ProcessQueued:
            return "process_queued";
        case ActionPhase::Downloading:
            return "downloading";
        case ActionPhase::Processing:
            return "processing";
        case ActionPhase::Ready:
            return "ready";
        case ActionPhase::Failed:
            return "failed";
    }
    // Reached only by a value outside the enumerators, for example a cast of 200; it then reads as
    // the phase a default ClipAttemptState has.
    return "idle";
}

std::string_view step_id_name(PipelineStepId id) {
    switch (id) {
        case PipelineStepId::Playable:
            return "playable";
        case PipelineStepId::Video:
            return "video";
        case PipelineStepId::Download:
            return "download";
        case PipelineStepId::Process:
            return "process";
        case PipelineStepId::Install:
            return "install";
    }
    // As above, for steps: the fallback matches the default step of ev::Pipeline.
    return "playable";
}

std::string_view step_status_name(PipelineStepStatus status) {
    switch (status) {
        case PipelineStepStatus::Pending:
            return "pending";
        case PipelineStepStatus::Running:
            return "running";
        case PipelineStepStatus::Completed:
            return "completed";
        case PipelineStepStatus::Skipped:
            return "skipped";
        case PipelineStepStatus::Failed:
            return "failed";
    }
    // The fallback matches the default status of ev::Pipeline.
    return "pending";
}

}  // namespace tovalin
