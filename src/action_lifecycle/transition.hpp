#pragma once
// The state machine of one action: the pure transition of a record by an event, the progress
// arithmetic it applies, the five-step pipeline projection, and the JSON pages receive.
#include <cstdint>
#include <string>

#include "action_lifecycle/records.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tovalin {

// The new record, or the short text of why the event does not apply to the record as it stands.
// Reads no clock, takes no lock.
Result<ActionRuntime> transition_action_runtime(const ActionRuntime& current, LifecycleEvent event,
                                                std::int64_t now_ms);

// 0..89 for a record in generating, from the time spent there; 0 in any other phase.
std::uint8_t estimate_generation_percent(const ActionRuntime& record, std::int64_t now_ms);

// The record after an accepted BeginProcessing.
ActionRuntime begin_processing_runtime(const ActionRuntime& current, std::int64_t now_ms);

// Updates `record.pipeline` for an event the transition accepted. Touches nothing else.
void project_action_pipeline(const LifecycleEvent& event, ActionRuntime& record);
// Sets the first step with `id`; nothing when there is none.
void set_pipeline_step(std::vector<PipelineStep>& pipeline, PipelineStepId id, PipelineStepStatus status,
                       std::optional<std::string> detail);

// The `ActionState` object of a record, keys in their fixed order; absent values are null.
Json action_state_json(const ActionRuntime& record);

}  // namespace tovalin
