#include "action_lifecycle/clip_runtime.hpp"

#include "action_lifecycle/runtime.hpp"
#include "action_lifecycle/stage_timing.hpp"
#include "core/try.hpp"

namespace tovalin {

namespace {

ClipAttemptState clip_state(const ActionRuntime& runtime) {
    ClipAttemptState state;
    state.attempt_id = runtime.attempt_id;
    switch (runtime.phase) {
        case ActionPhase::Idle:
            state.phase = ClipActionPhase::Idle;
            break;
        case ActionPhase::Downloading:
            state.phase = ClipActionPhase::Downloading;
            break;
        case ActionPhase::Processing:
            state.phase = ClipActionPhase::Processing;
            break;
        case ActionPhase::Ready:
            state.phase = ClipActionPhase::Ready;
            break;
        case ActionPhase::Failed:
            state.phase = ClipActionPhase::Failed;
            break;
        default:
            state.phase = ClipActionPhase::Other;
            break;
    }
    return state;
}

PipelineStepId step_id(ClipPipelineStep step) {
    switch (step) {
        case ClipPipelineStep::Playable:
            return PipelineStepId::Playable;
        case ClipPipelineStep::Video:
            return PipelineStepId::Video;
        case ClipPipelineStep::Download:
            return PipelineStepId::Download;
        case ClipPipelineStep::Process:
            return PipelineStepId::Process;
        case ClipPipelineStep::Install:
            return PipelineStepId::Install;
    }
    return PipelineStepId::Process;
}

PipelineStepStatus step_status(ClipPipelineStatus status) {
    switch (status) {
        case ClipPipelineStatus::Pending:
            return PipelineStepStatus::Pending;
        case ClipPipelineStatus::Running:
            return PipelineStepStatus::Running;
        case ClipPipelineStatus::Completed:
            return PipelineStepStatus::Completed;
        case ClipPipelineStatus::Skipped:
            return PipelineStepStatus::Skipped;
        case ClipPipelineStatus::Failed:
            return PipelineStepStatus::Failed;
    }
    return PipelineStepStatus::Running;
}

LifecycleEvent lifecycle_event(const ClipLifecycleEvent& event) {
    struct Convert {
        LifecycleEvent operator()(const DownloadEvent& e) const {
            return ev::Download{e.attempt_id, e.completed, e.total};
        }
        LifecycleEvent operator()(const LocalStageEvent& e) const {
            return ev::LocalStage{e.attempt_id, e.stage_percent};
        }
        LifecycleEvent operator()(const PipelineEvent& e) const {
            return ev::Pipeline{e.attempt_id, step_id(e.step), step_status(e.status), e.detail};
        }
        LifecycleEvent operator()(const ReadyEvent& e) const { return ev::Ready{e.attempt_id, e.playable_path}; }
    };
    return std::visit(Convert{}, event);
}

}  // namespace

Result<ClipAttemptState> ActionClipRuntime::current_attempt(std::string_view pet_id, std::string_view clip_key) {
    auto runtime = TRY(get_action_runtime(m_app, pet_id, clip_key));
    return clip_state(runtime);
}

Result<ClipAttemptState> ActionClipRuntime::apply_event(std::string_view pet_id, std::string_view clip_key,
                                                        const ClipLifecycleEvent& event) {
    auto runtime = TRY(apply_lifecycle_event(m_app, pet_id, clip_key, lifecycle_event(event)));
    return clip_state(runtime);
}

Status ActionClipRuntime::while_attempt_runs(std::string_view pet_id, std::string_view clip_key,
                                             std::string_view attempt_id, const AttemptStep& step) {
    RuntimeGuard guard(m_app);
    TRY(load_pet_action_rows(m_app, guard.map(), pet_id));
    auto found = guard.map().find(std::make_pair(std::string(pet_id), std::string(clip_key)));
    if (found == guard.map().end()) return fail(kActionNoLongerExistsText);
    if (!clip_state(found->second).runs(attempt_id)) return fail(kActionCancelledText);
    // The install asks this under clip_install_lock, where a reset records what it withdrew.
    return step([this, attempt = std::string(attempt_id)] { return !is_attempt_withdrawn(m_app, attempt); });
}

void ActionClipRuntime::enter_timing_stage(std::string_view attempt_id, std::string_view pet_id,
                                           std::string_view clip_key, std::string_view stage) {
    tovalin::enter_timing_stage(m_app, attempt_id, pet_id, clip_key, stage);
}

}  // namespace tovalin
