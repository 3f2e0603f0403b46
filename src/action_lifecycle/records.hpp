#pragma once
// The records of the action runtime: one `ActionRuntime` per pet and action, its enumerations
// and pipeline steps, and the lifecycle events that are the only way a record changes (the
// phases, steps and the events local clip work sends are local_clips' own).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "local_clips/clip_lifecycle.hpp"
#include "media/source_descriptor.hpp"

namespace tovalin {

enum class ActionSource : std::uint8_t { Cloud, RawUrl, LocalFile, PlayableZip };
enum class GenerationMode : std::uint8_t { Real, Mock };

// The texts pages and log lines use ("raw_url", "mock").
std::string_view source_name(ActionSource source);
std::string_view mode_name(GenerationMode mode);

// Starting through processing: an attempt is under way. Idle, ready and failed are at rest.
bool is_working_phase(ActionPhase phase);

struct PipelineStep {
    PipelineStepId id = PipelineStepId::Playable;
    PipelineStepStatus status = PipelineStepStatus::Pending;
    std::optional<std::string> detail;
    bool operator==(const PipelineStep&) const = default;
};

// The five steps in their fixed order, each pending without a detail.
std::vector<PipelineStep> fresh_pipeline();

struct PaymentRequiredInfo {
    std::uint64_t required_credits = 0;
    std::uint64_t balance = 0;
    bool operator==(const PaymentRequiredInfo&) const = default;
};

struct ActionRuntime {
    std::string pet_id;
    std::string action_key;
    ActionPhase phase = ActionPhase::Idle;
    std::optional<std::string> attempt_id;
    std::optional<std::string> task_id;
    std::optional<GenerationMode> generation_mode;
    std::optional<ActionSource> source;
    std::optional<std::string> raw_url;
    std::optional<std::string> input_url;                    // never sent to pages
    std::optional<SourceCacheDescriptor> source_descriptor;  // never sent to pages
    std::optional<std::string> playable_path;
    std::int64_t phase_started_at_ms = 0;
    std::uint8_t percent = 0;
    std::uint8_t handoff_percent = 0;
    std::optional<std::string> error;
    std::optional<PaymentRequiredInfo> payment_required;
    std::vector<PipelineStep> pipeline;  // empty, or the five steps in order

    bool operator==(const ActionRuntime&) const = default;
};

// Idle, nothing set, no pipeline.
ActionRuntime fresh_action_runtime(std::string_view pet_id, std::string_view action_key);

// The lifecycle events the action runtime sends, one type per kind.
namespace ev {

struct UsePlayable {
    std::string attempt_id;
    GenerationMode mode = GenerationMode::Real;
    std::string playable_path;
};
struct Start {
    std::string attempt_id;
    GenerationMode mode = GenerationMode::Real;
    ActionSource source = ActionSource::Cloud;
    std::optional<std::string> input_url;
};
struct TaskCreated {
    std::string attempt_id;
    std::string task_id;
};
struct Abort {
    std::string attempt_id;
};
struct PaymentRequired {
    std::string attempt_id;
    std::uint64_t required_credits = 0;
    std::uint64_t balance = 0;
};

// What the poller last saw of a cloud task.
struct CloudQueued {};
struct CloudGenerating {
    std::optional<std::int64_t> started_at_ms;
};
struct CloudCompleted {
    std::string download_url;
    SourceCacheDescriptor descriptor;
};
struct CloudFailed {
    std::string error;
};
using CloudTaskStatus = std::variant<CloudQueued, CloudGenerating, CloudCompleted, CloudFailed>;

struct Cloud {
    std::string task_id;
    CloudTaskStatus status;
};
struct UserQueued {
    std::string attempt_id;
    GenerationMode mode = GenerationMode::Real;
};
struct StageForProcessing {
    std::string attempt_id;
    GenerationMode mode = GenerationMode::Real;
    ActionSource source = ActionSource::Cloud;
    std::optional<std::string> input_url;
};
struct BeginProcessing {
    std::string attempt_id;
};
struct ResumeCloudTask {
    std::string attempt_id;
    std::string task_id;
    GenerationMode mode = GenerationMode::Real;
};
struct Fail {
    std::string attempt_id;
    std::string error;
};
struct Reset {};

}  // namespace ev

using LifecycleEvent =
    std::variant<ev::UsePlayable, ev::Pipeline, ev::Start, ev::TaskCreated, ev::Abort, ev::PaymentRequired, ev::Cloud,
                 ev::Download, ev::UserQueued, ev::StageForProcessing, ev::BeginProcessing, ev::ResumeCloudTask,
                 ev::LocalStage, ev::Ready, ev::Fail, ev::Reset>;

// The event for diagnostic lines: its kind, then its fields as name: value in braces.
std::string event_debug_text(const LifecycleEvent& event);

}  // namespace tovalin
