#pragma once
// What local clip work and the action runtime both speak: an action's phase, the pipeline
// steps and their statuses, and the lifecycle events clip work sends about an attempt.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tovalin {

enum class ActionPhase : std::uint8_t {
    Idle,
    Starting,
    Queued,
    Generating,
    UserQueued,
    ProcessQueued,
    Downloading,
    Processing,
    Ready,
    Failed,
};
enum class PipelineStepId : std::uint8_t { Playable, Video, Download, Process, Install };
enum class PipelineStepStatus : std::uint8_t { Pending, Running, Completed, Skipped, Failed };

// The texts pages and log lines use ("process_queued", "install", "skipped").
std::string_view phase_name(ActionPhase phase);
std::string_view step_id_name(PipelineStepId id);
std::string_view step_status_name(PipelineStepStatus status);

// The fields of an action's runtime entry that local clip work reads.
struct ClipAttemptState {
    std::optional<std::string> attempt_id;
    ActionPhase phase = ActionPhase::Idle;

    bool runs(std::string_view attempt) const {
        return (phase == ActionPhase::Downloading || phase == ActionPhase::Processing) && attempt_id &&
               *attempt_id == attempt;
    }
};

// The lifecycle events local clip work sends, one type per kind.
namespace ev {

struct Pipeline {
    std::string attempt_id;
    PipelineStepId step = PipelineStepId::Playable;
    PipelineStepStatus status = PipelineStepStatus::Pending;
    std::optional<std::string> detail;
};
struct Download {
    std::string attempt_id;
    std::uint64_t completed = 0;
    std::optional<std::uint64_t> total;
};
struct LocalStage {
    std::string attempt_id;
    std::optional<double> stage_percent;
};
struct Ready {
    std::optional<std::string> attempt_id;  // absent: a clip found on disk by the listing
    std::string playable_path;
};

}  // namespace ev

using ClipLifecycleEvent = std::variant<ev::Download, ev::LocalStage, ev::Pipeline, ev::Ready>;

}  // namespace tovalin
