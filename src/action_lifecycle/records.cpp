/*
 * Turns action records, their enumerations and lifecycle events into text and JSON, and builds the
 * starting value of a record and of its pipeline. There are two renderings: action_state_json
 * builds an object with the lower-case enumeration names, while event_debug_text builds a single
 * diagnostic line with capitalised ones. Both draw on the same name functions, so changing a name
 * there changes both outputs. Nothing here keeps state or changes a record handed in.
 */
#include "action_lifecycle/records.hpp"

#include <fmt/format.h>

#include "action_lifecycle/transition.hpp"
#include "core/json.hpp"

namespace tovalin {

// The switch has no default, so a compiler can warn when an enumerator is added without a text.
std::string_view source_name(ActionSource source) {
    switch (source) {
        case ActionSource::Cloud:
            return "cloud";
        case ActionSource::RawUrl:
            return "raw_url";
        case ActionSource::LocalFile:
            return "local_file";
        case ActionSource::PlayableZip:
            return "playable_zip";
    }
    // Reached only by a value outside the enumerators, which then reads as a cloud source.
    return "cloud";
}

std::string_view mode_name(GenerationMode mode) {
    return mode == GenerationMode::Mock ? "mock" : "real";
}

// Defined by exclusion: a phase added to the enumeration counts as working until it is excluded
// here.
bool is_working_phase(ActionPhase phase) {
    return phase != ActionPhase::Idle && phase != ActionPhase::Ready && phase != ActionPhase::Failed;
}

// Builds a new vector on each call, so one record's steps can change without touching another's.
// action_state_json writes the steps in the order they have here.
std::vector<PipelineStep> fresh_pipeline() {
    return {{PipelineStepId::Playable, PipelineStepStatus::Pending, std::nullopt},
            {PipelineStepId::Video, PipelineStepStatus::Pending, std::nullopt},
            {PipelineStepId::Download, PipelineStepStatus::Pending, std::nullopt},
            {PipelineStepId::Process, PipelineStepStatus::Pending, std::nullopt},
            {PipelineStepId::Install, PipelineStepStatus::Pending, std::nullopt}};
}

// Sets the two keys and leaves the rest to the member initialisers of ActionRuntime, so a new
// field gets its starting value there.
ActionRuntime fresh_action_runtime(std::string_view pet_id, std::string_view action_key) {
    ActionRuntime record;
    record.pet_id = std::string(pet_id);
    record.action_key = std::string(action_key);
    return record;
}

namespace {

// Debug renderings: quoted texts, decimal numbers, capitalised enumeration names.
std::string q(std::string_view text) {
    // Dumping as a JSON string escapes quotes, backslashes and control characters, so a newline
    // inside a text cannot split the diagnostic line. Non-ASCII text stays as it is, and the
    // replace handler swaps invalid UTF-8 for a replacement character where the default handler
    // would throw.
    return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}
// The quotes keep a present text apart from a missing one: the text None gives Some("None"), no
// text gives None.
std::string opt(const std::optional<std::string>& text) {
    return text ? "Some(" + q(*text) + ")" : "None";
}
// Drops underscores and raises the letter after each: raw_url becomes RawUrl. A word must begin
// with a lower-case ASCII letter, because the shift below is plain arithmetic on the character.
std::string capitalised(std::string_view name) {
    std::string out;
    bool upper = true;
    for (char c : name) {
        if (c == '_') {
            upper = true;
            continue;
        }
        // For r this is 114 - 97 + 65 = 82, which is R.
        out.push_back(upper ? static_cast<char>(c - 'a' + 'A') : c);
        upper = false;
    }
    return out;
}
std::string mode_text(GenerationMode m) {
    return capitalised(mode_name(m));
}
std::string source_text(ActionSource s) {
    return capitalised(source_name(s));
}

// Gives the status part of a Cloud event's text. The branches are chosen at compile time because
// each reads fields the other alternatives do not have.
std::string status_text(const ev::CloudTaskStatus& status) {
    return std::visit(
        [](const auto& s) -> std::string {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, ev::CloudQueued>) {
                return "Queued";
            } else if constexpr (std::is_same_v<S, ev::CloudGenerating>) {
                // Doubled braces are fmt's escape for literal ones, so a start time of 5 gives:
                // Generating { started_at_ms: Some(5) }.
                return fmt::format("Generating {{ started_at_ms: {} }}",
                                   s.started_at_ms ? fmt::format("Some({})", *s.started_at_ms) : "None");
            } else if constexpr (std::is_same_v<S, ev::CloudCompleted>) {
                // Of the descriptor only the media kind is shown, and a kind other than Strip
                // reads as Video.
                return fmt::format("Completed {{ download_url: {}, media_kind: {} }}", q(s.download_url),
                                   s.descriptor.media_kind == MediaKind::Strip ? "Strip" : "Video");
            } else {
                // Takes the one alternative left, CloudFailed. A further status type would land
                // here too, and compile only if it had a printable error member.
                return fmt::format("Failed {{ error: {} }}", q(s.error));
            }
        },
        status);
}

}  // namespace

// Picks the branch by the event's static type. Texts go through q, optional ones through opt, so a
// missing value shows as None and is not left out.
std::string event_debug_text(const LifecycleEvent& event) {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ev::UsePlayable>) {
                return fmt::format("UsePlayable {{ attempt_id: {}, mode: {}, playable_path: {} }}", q(e.attempt_id),
                                   mode_text(e.mode), q(e.playable_path));
            } else if constexpr (std::is_same_v<E, ev::Pipeline>) {
                return fmt::format("Pipeline {{ attempt_id: {}, step: {}, status: {}, detail: {} }}", q(e.attempt_id),
                                   capitalised(step_id_name(e.step)), capitalised(step_status_name(e.status)),
                                   opt(e.detail));
            } else if constexpr (std::is_same_v<E, ev::Start>) {
                return fmt::format("Start {{ attempt_id: {}, mode: {}, source: {}, input_url: {} }}", q(e.attempt_id),
                                   mode_text(e.mode), source_text(e.source), opt(e.input_url));
            } else if constexpr (std::is_same_v<E, ev::TaskCreated>) {
                return fmt::format("TaskCreated {{ attempt_id: {}, task_id: {} }}", q(e.attempt_id), q(e.task_id));
            } else if constexpr (std::is_same_v<E, ev::Abort>) {
                return fmt::format("Abort {{ attempt_id: {} }}", q(e.attempt_id));
            } else if constexpr (std::is_same_v<E, ev::PaymentRequired>) {
                return fmt::format("PaymentRequired {{ attempt_id: {}, required_credits: {}, balance: {} }}",
                                   q(e.attempt_id), e.required_credits, e.balance);
            } else if constexpr (std::is_same_v<E, ev::Cloud>) {
                // A Cloud event is addressed by task id, not attempt id, and nests the status
                // text, as in: Cloud { task_id: "t1", status: Queued }.
                return fmt::format("Cloud {{ task_id: {}, status: {} }}", q(e.task_id), status_text(e.status));
            } else if constexpr (std::is_same_v<E, ev::Download>) {
                return fmt::format("Download {{ attempt_id: {}, completed: {}, total: {} }}", q(e.attempt_id),
                                   e.completed, e.total ? fmt::format("Some({})", *e.total) : "None");
            } else if constexpr (std::is_same_v<E, ev::UserQueued>) {
                return fmt::format("UserQueued {{ attempt_id: {}, mode: {} }}", q(e.attempt_id), mode_text(e.mode));
            } else if constexpr (std::is_same_v<E, ev::StageForProcessing>) {
                return fmt::format("StageForProcessing {{ attempt_id: {}, mode: {}, source: {}, input_url: {} }}",
                                   q(e.attempt_id), mode_text(e.mode), source_text(e.source), opt(e.input_url));
            } else if constexpr (std::is_same_v<E, ev::BeginProcessing>) {
                return fmt::format("BeginProcessing {{ attempt_id: {} }}", q(e.attempt_id));
            } else if constexpr (std::is_same_v<E, ev::ResumeCloudTask>) {
                return fmt::format("ResumeCloudTask {{ attempt_id: {}, task_id: {}, mode: {} }}", q(e.attempt_id),
                                   q(e.task_id), mode_text(e.mode));
            } else if constexpr (std::is_same_v<E, ev::LocalStage>) {
                return fmt::format("LocalStage {{ attempt_id: {}, stage_percent: {} }}", q(e.attempt_id),
                                   e.stage_percent ? fmt::format("Some({})", *e.stage_percent) : "None");
            } else if constexpr (std::is_same_v<E, ev::Ready>) {
                // The attempt id is optional for this event, so it prints as Some("a1") or None,
                // unlike the plain quoted id of the others.
                return fmt::format("Ready {{ attempt_id: {}, playable_path: {} }}", opt(e.attempt_id),
                                   q(e.playable_path));
            } else if constexpr (std::is_same_v<E, ev::Fail>) {
                return fmt::format("Fail {{ attempt_id: {}, error: {} }}", q(e.attempt_id), q(e.error));
            } else {
                // Meant for ev::Reset, but an event type added to the variant without its own
                // branch would compile and print as Reset too.
                return "Reset";
            }
        },
        event);
}

// The set of keys is the same for each record: a missing mode, source or payment is written as
// null, not dropped. A field added to ActionRuntime stays unseen by pages until it is written
// here.
Json action_state_json(const ActionRuntime& r) {
    Json out = Json::object();
    out["petId"] = r.pet_id;
    out["actionKey"] = r.action_key;
    out["phase"] = std::string(phase_name(r.phase));
    out["attemptId"] = opt_json(r.attempt_id);
    out["taskId"] = opt_json(r.task_id);
    out["generationMode"] = r.generation_mode ? Json(std::string(mode_name(*r.generation_mode))) : Json(nullptr);
    out["source"] = r.source ? Json(std::string(source_name(*r.source))) : Json(nullptr);
    out["rawUrl"] = opt_json(r.raw_url);
    out["playablePath"] = opt_json(r.playable_path);
    out["phaseStartedAtMs"] = r.phase_started_at_ms;
    out["percent"] = static_cast<unsigned>(r.percent);
    out["handoffPercent"] = static_cast<unsigned>(r.handoff_percent);
    out["error"] = opt_json(r.error);
    if (r.payment_required) {
        Json payment = Json::object();
        payment["requiredCredits"] = r.payment_required->required_credits;
        payment["balance"] = r.payment_required->balance;
        out["paymentRequired"] = std::move(payment);
    } else {
        out["paymentRequired"] = nullptr;
    }
    Json steps = Json::array();
    // A record without a pipeline gives an empty array, not null.
    for (const auto& step : r.pipeline) {
        Json s = Json::object();
        s["id"] = std::string(step_id_name(step.id));
        s["status"] = std::string(step_status_name(step.status));
        s["detail"] = opt_json(step.detail);
        steps.push_back(std::move(s));
    }
    out["pipeline"] = std::move(steps);
    return out;
}

}  // namespace tovalin
