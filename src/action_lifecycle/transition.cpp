/*
 * Decides what each lifecycle event does to an action's record, as functions of the record, the
 * event and the given time, without locks or I/O. `transition_action_runtime` checks phase and
 * attempt, then returns a changed copy or a refusal reason, leaving the current record untouched.
 * `project_action_pipeline` then updates the visible steps in place; it repeats none of those
 * checks, so it must see accepted events only. Cloud work runs from Starting through Queued,
 * Generating and ProcessQueued to Downloading, Processing and Ready, while local sources join at
 * ProcessQueued.
 */
#include "action_lifecycle/transition.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/utf8.hpp"

namespace tovalin {

namespace {

using Phase = ActionPhase;

bool at_rest(const ActionRuntime& r) {
    return !is_working_phase(r.phase);
}

bool attempt_matches(const ActionRuntime& r, std::string_view attempt) {
    return r.attempt_id && *r.attempt_id == attempt;
}

// Re-entering the same phase keeps its start time, so elapsed time measured from it does not jump
// back to zero.
void enter(ActionRuntime& r, Phase phase, std::int64_t now) {
    if (r.phase != phase) {
        r.phase = phase;
        r.phase_started_at_ms = now;
    }
}

// The negated comparison also catches NaN. Converting a NaN or out-of-range double to an integer
// would be undefined behaviour, so both ends are handled before the cast.
std::uint8_t clamp_u8(double value) {
    if (!(value > 0)) return 0;
    if (value >= 255) return 255;
    return static_cast<std::uint8_t>(value);
}

std::uint8_t percent_cap(std::uint8_t value) {
    return std::min<std::uint8_t>(value, 100);
}

// Takes a start back to what the action had before it: Ready at 100 when a playable path is still
// on the record, otherwise Idle at 0. This works only in Starting; once the task is created and
// the phase is Queued, an abort is refused.
Result<ActionRuntime> abort_transition(const ActionRuntime& current, std::string_view attempt, std::int64_t now) {
    if (current.phase != Phase::Starting || !attempt_matches(current, attempt))
        return fail("not starting this attempt");
    ActionRuntime r = current;
    enter(r, r.playable_path ? Phase::Ready : Phase::Idle, now);
    r.attempt_id.reset();
    r.task_id.reset();
    r.percent = r.playable_path ? 100 : 0;
    return r;
}

ActionRuntime hand_off(const ActionRuntime& current, const ev::CloudCompleted& asset, std::int64_t now) {
    // The estimate must come from `current`, since it is 0 for any phase but Generating and the
    // copy is about to leave that phase. After 240 s it is 65, so the hand-off is 80; after 460 s
    // it is 84 and the hand-off is at least 84.
    std::uint8_t estimate = estimate_generation_percent(current, now);
    std::uint8_t h = std::max({current.percent, estimate, std::uint8_t{80}});
    ActionRuntime r = current;
    enter(r, Phase::ProcessQueued, now);
    r.input_url = asset.download_url;
    // An asset that is not a video goes into `input_url` alone, leaving any earlier `raw_url` in
    // place.
    if (asset.descriptor.media_kind == MediaKind::Video) r.raw_url = asset.download_url;
    r.source_descriptor = asset.descriptor;
    r.handoff_percent = h;
    r.percent = std::max(current.percent, percent_cap(h));
    return r;
}

// Cloud reports are matched by task id, not attempt id. The phase check makes the hand-off happen
// once: after a completed report the record is in ProcessQueued, and a repeated report is refused.
Result<ActionRuntime> cloud_transition(const ActionRuntime& current, ev::Cloud event, std::int64_t now) {
    if (!current.task_id || *current.task_id != event.task_id) return fail("unknown task");
    if (current.phase != Phase::Queued && current.phase != Phase::Generating) return fail("not waiting on the cloud");
    if (std::holds_alternative<ev::CloudQueued>(event.status)) return fail("still queued");
    if (auto* generating = std::get_if<ev::CloudGenerating>(&event.status)) {
        if (current.phase == Phase::Generating) return fail("already generating");
        ActionRuntime r = current;
        r.phase = Phase::Generating;
        // The start reported by the cloud may lie in the past, which lets the estimate count time
        // already spent there. Capping it at `now` keeps a clock that runs ahead from giving a
        // start in the future.
        r.phase_started_at_ms = generating->started_at_ms ? std::min(*generating->started_at_ms, now) : now;
        return r;
    }
    if (auto* completed = std::get_if<ev::CloudCompleted>(&event.status)) {
        // Refusing here leaves the record waiting on the cloud, so a later report that carries the
        // URL can still complete it.
        if (trim_unicode_whitespace(completed->download_url).empty()) return fail("completed without a media URL yet");
        return hand_off(current, *completed, now);
    }
    auto& failed = std::get<ev::CloudFailed>(event.status);
    ActionRuntime r = current;
    enter(r, Phase::Failed, now);
    r.error = std::move(failed.error);
    return r;
}

// Maps a stage percentage of 0 to 99 onto the range from five above the hand-off up to 99. With a
// hand-off of 80 the base is 85, and a stage value of 49.5 gives 85 + 14 * 0.5 = 92. The result is
// never below the record's current percent, and without a stage value it is at least the base.
std::uint8_t local_stage_percent(const ActionRuntime& r, std::optional<double> stage_percent) {
    std::uint8_t base = static_cast<std::uint8_t>(r.handoff_percent + 5);
    std::uint8_t p = std::max(r.percent, percent_cap(base));
    if (stage_percent) {
        double t = std::clamp(*stage_percent / 99.0, 0.0, 1.0);
        // NaN passes through the clamp because its comparisons are false, so it is turned into 0
        // before it can reach the integer cast.
        if (std::isnan(t)) t = 0;
        double x = std::clamp(std::floor(base + (99.0 - base) * t), 0.0, 99.0);
        p = std::max(p, static_cast<std::uint8_t>(x));
    }
    return p;
}

}  // namespace

// Guesses progress from elapsed time, since a generating report brings no percentage. Up to six
// minutes it interpolates between the knots: 90 s lies between 72 s and 120 s, giving 8 + 16 *
// 18000 / 48000 = 14. After that it gains one point per 25 s and stops at 89, leaving room for the
// local stages.
std::uint8_t estimate_generation_percent(const ActionRuntime& record, std::int64_t now_ms) {
    if (record.phase != Phase::Generating) return 0;
    std::int64_t elapsed = now_ms - record.phase_started_at_ms;
    // The wall clock may have been set back since the phase began; that counts as no time elapsed.
    if (elapsed < 0) elapsed = 0;
    if (elapsed > 360000) return static_cast<std::uint8_t>(80 + std::min<std::int64_t>((elapsed - 360000) / 25000, 9));
    struct Knot {
        double ms, percent;
    };
    // The times must ascend, because the search takes the first knot at or beyond the elapsed
    // time. The last knot has to agree with the branch above, which continues from 360000 ms and
    // 80 percent.
    static constexpr std::array<Knot, 7> kKnots{
        {{0, 0}, {72000, 8}, {120000, 24}, {180000, 50}, {240000, 65}, {300000, 74}, {360000, 80}}};
    double e = static_cast<double>(elapsed);
    double value = 0;
    for (std::size_t i = 1; i < kKnots.size(); ++i) {
        if (kKnots[i].ms >= e) {
            const auto& lo = kKnots[i - 1];
            const auto& hi = kKnots[i];
            value = lo.percent + (hi.percent - lo.percent) * (e - lo.ms) / (hi.ms - lo.ms);
            break;
        }
    }
    return clamp_u8(std::round(value));
}

// A local file has nothing to download and goes straight to Processing at 5 percent or more, the
// same base `local_stage_percent` gives for a hand-off of 0. Every other source, including none,
// begins in Downloading at its hand-off percentage or higher.
ActionRuntime begin_processing_runtime(const ActionRuntime& current, std::int64_t now_ms) {
    ActionRuntime r = current;
    std::uint8_t floor_percent;
    if (current.source == ActionSource::LocalFile) {
        r.phase = Phase::Processing;
        floor_percent = 5;
    } else {
        r.phase = Phase::Downloading;
        floor_percent = current.handoff_percent;
    }
    r.phase_started_at_ms = now_ms;
    r.percent = std::max(current.percent, floor_percent);
    return r;
}

// The event is taken by value so that its strings can be moved into the new record. A caller that
// still needs the event for the pipeline must therefore pass a copy.
Result<ActionRuntime> transition_action_runtime(const ActionRuntime& current, LifecycleEvent event, std::int64_t now) {
    return std::visit(
        [&](auto&& e) -> Result<ActionRuntime> {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ev::UsePlayable>) {
                if (!at_rest(current)) return fail("an attempt is already running");
                ActionRuntime r = current;
                r.phase = Phase::Ready;
                r.attempt_id = std::move(e.attempt_id);
                r.generation_mode = e.mode;
                r.playable_path = std::move(e.playable_path);
                r.percent = 100;
                r.error.reset();
                r.payment_required.reset();
                return r;
            } else if constexpr (std::is_same_v<E, ev::Pipeline>) {
                if (!is_working_phase(current.phase) || !attempt_matches(current, e.attempt_id))
                    return fail("obsolete pipeline update");
                // The record comes back unchanged on purpose: the step itself is written by
                // `project_action_pipeline`, and this branch only keeps out updates from an
                // attempt that is no longer running.
                return current;
            } else if constexpr (std::is_same_v<E, ev::Start>) {
                if (!at_rest(current) && current.phase != Phase::UserQueued)
                    return fail("an attempt is already running");
                // A start from rest may bring any attempt id, but a queued action accepts only the
                // attempt that queued it, so a start for a replaced queue entry has no effect.
                if (current.phase == Phase::UserQueued && !attempt_matches(current, e.attempt_id))
                    return fail("not this queued attempt");
                if (e.source != ActionSource::Cloud) return fail("non-cloud starts use StageForProcessing");
                // The copy keeps `playable_path`, which is how an abort can later return the
                // action to Ready.
                ActionRuntime r = current;
                r.phase = Phase::Starting;
                r.phase_started_at_ms = now;
                r.attempt_id = std::move(e.attempt_id);
                // With the old task id gone, late reports about an earlier task no longer match.
                r.task_id.reset();
                r.generation_mode = e.mode;
                r.source = ActionSource::Cloud;
                r.input_url = std::move(e.input_url);
                r.percent = 0;
                r.handoff_percent = 0;
                r.error.reset();
                r.payment_required.reset();
                return r;
            } else if constexpr (std::is_same_v<E, ev::TaskCreated>) {
                if (current.phase != Phase::Starting || !attempt_matches(current, e.attempt_id))
                    return fail("not starting this attempt");
                ActionRuntime r = current;
                enter(r, Phase::Queued, now);
                // From here on the cloud's reports find this record through the task id.
                r.task_id = std::move(e.task_id);
                return r;
            } else if constexpr (std::is_same_v<E, ev::Abort>) {
                return abort_transition(current, e.attempt_id, now);
            } else if constexpr (std::is_same_v<E, ev::PaymentRequired>) {
                auto r = abort_transition(current, e.attempt_id, now);
                // The credit figures are added only when the abort was accepted; otherwise its
                // refusal is passed on.
                if (r) r->payment_required = PaymentRequiredInfo{e.required_credits, e.balance};
                return r;
            } else if constexpr (std::is_same_v<E, ev::Cloud>) {
                return cloud_transition(current, std::move(e), now);
            } else if constexpr (std::is_same_v<E, ev::Download>) {
                if (current.phase != Phase::Downloading || !attempt_matches(current, e.attempt_id))
                    return fail("not downloading this attempt");
                // A download covers the five points above the hand-off. With a hand-off of 80, 3
                // of 10 bytes gives floor(80 + 1.5) = 81. An unknown or zero total stays at the
                // hand-off value, and a count beyond the total is held at the full five points.
                double h = current.handoff_percent;
                double candidate = h;
                if (e.total && *e.total != 0) {
                    double ratio = std::min(1.0, static_cast<double>(e.completed) / static_cast<double>(*e.total));
                    candidate = std::floor(h + 5 * ratio);
                }
                std::uint8_t c = clamp_u8(candidate);
                // Only a gain of a whole point changes the record, so frequent byte reports cause
                // few updates and the percentage cannot fall.
                if (c <= current.percent) return fail("no visible progress");
                ActionRuntime r = current;
                r.percent = std::max(current.percent, percent_cap(c));
                return r;
            } else if constexpr (std::is_same_v<E, ev::UserQueued>) {
                if (!at_rest(current) && current.phase != Phase::UserQueued)
                    return fail("an attempt is already running");
                // Queuing the same attempt twice is refused, whereas a new attempt id replaces the
                // queued one, whose later start then no longer matches.
                if (current.phase == Phase::UserQueued && attempt_matches(current, e.attempt_id))
                    return fail("already queued");
                ActionRuntime r = current;
                enter(r, Phase::UserQueued, now);
                r.attempt_id = std::move(e.attempt_id);
                r.generation_mode = e.mode;
                r.percent = 0;
                r.error.reset();
                r.payment_required.reset();
                return r;
            } else if constexpr (std::is_same_v<E, ev::StageForProcessing>) {
                if (!at_rest(current) && current.phase != Phase::UserQueued)
                    return fail("an attempt is already running");
                // Only the two sources that are fetched by address need a URL; for the others it
                // may be absent.
                if ((e.source == ActionSource::RawUrl || e.source == ActionSource::PlayableZip) &&
                    (!e.input_url || e.input_url->empty()))
                    return fail("download source needs a URL");
                ActionRuntime r = current;
                enter(r, Phase::ProcessQueued, now);
                r.attempt_id = std::move(e.attempt_id);
                r.generation_mode = e.mode;
                r.source = e.source;
                // This copy has to come before the next line, which moves the URL out of the
                // event.
                if (e.source == ActionSource::RawUrl) r.raw_url = e.input_url;
                r.input_url = std::move(e.input_url);
                r.percent = 0;
                // A hand-off of 0 gives the download points 0 to 5 and starts local processing at
                // 5.
                r.handoff_percent = 0;
                r.error.reset();
                r.payment_required.reset();
                return r;
            } else if constexpr (std::is_same_v<E, ev::BeginProcessing>) {
                if (current.phase != Phase::ProcessQueued || !attempt_matches(current, e.attempt_id))
                    return fail("not waiting to process this attempt");
                return begin_processing_runtime(current, now);
            } else if constexpr (std::is_same_v<E, ev::ResumeCloudTask>) {
                // Skips Starting, because the task already exists, and goes directly to Queued
                // with a new attempt on the old task id. Progress restarts at 0 and is lifted to
                // at least 80 when the cloud completes.
                if (!at_rest(current)) return fail("an attempt is already running");
                ActionRuntime r = current;
                enter(r, Phase::Queued, now);
                r.attempt_id = std::move(e.attempt_id);
                r.task_id = std::move(e.task_id);
                r.generation_mode = e.mode;
                r.source = ActionSource::Cloud;
                r.percent = 0;
                r.error.reset();
                r.payment_required.reset();
                return r;
            } else if constexpr (std::is_same_v<E, ev::LocalStage>) {
                if ((current.phase != Phase::Downloading && current.phase != Phase::Processing) ||
                    !attempt_matches(current, e.attempt_id))
                    return fail("no local work for this attempt");
                ActionRuntime r = current;
                // The first local stage ends Downloading and stamps a new phase start; later ones
                // keep that start and can only raise the percentage.
                enter(r, Phase::Processing, now);
                r.percent = local_stage_percent(current, e.stage_percent);
                // The whole record is compared, so a move from Downloading to Processing counts as
                // progress even when the percentage stays the same.
                if (r == current) return fail("no visible progress");
                return r;
            } else if constexpr (std::is_same_v<E, ev::Ready>) {
                // Without an attempt id the event reports a playable file found outside any
                // attempt and is accepted only at rest. With one, the attempt must match and be
                // downloading or processing, so a result from a replaced attempt cannot overwrite
                // a newer one.
                if (!e.attempt_id) {
                    if (!at_rest(current)) return fail("an attempt is running");
                } else if (!attempt_matches(current, *e.attempt_id) ||
                           (current.phase != Phase::Downloading && current.phase != Phase::Processing)) {
                    return fail("stale attempt");
                }
                // At rest, the same path again changes nothing, but a different path replaces the
                // old one.
                if (current.phase == Phase::Ready && current.playable_path && *current.playable_path == e.playable_path)
                    return fail("already ready");
                ActionRuntime r = current;
                enter(r, Phase::Ready, now);
                r.playable_path = std::move(e.playable_path);
                r.input_url.reset();
                r.percent = 100;
                r.error.reset();
                r.payment_required.reset();
                return r;
            } else if constexpr (std::is_same_v<E, ev::Fail>) {
                if (!is_working_phase(current.phase) || !attempt_matches(current, e.attempt_id))
                    return fail("not running this attempt");
                // The percentage and any earlier `playable_path` survive a failure; only the input
                // URL is dropped.
                ActionRuntime r = current;
                enter(r, Phase::Failed, now);
                r.input_url.reset();
                r.error = std::move(e.error);
                return r;
            } else {
                // The remaining event, Reset, is accepted in any phase and checks no attempt.
                // Nothing but the pet id and action key carries over, so events of the discarded
                // attempt no longer match.
                ActionRuntime r = fresh_action_runtime(current.pet_id, current.action_key);
                if (r == current) return fail("already idle");
                r.phase_started_at_ms = now;
                return r;
            }
        },
        std::move(event));
}

// Changes the first step with this id and does nothing when there is none, so an empty pipeline
// stays empty. The detail is replaced even by an absent one, which clears the old text.
void set_pipeline_step(std::vector<PipelineStep>& pipeline, PipelineStepId id, PipelineStepStatus status,
                       std::optional<std::string> detail) {
    for (auto& step : pipeline) {
        if (step.id == id) {
            step.status = status;
            step.detail = std::move(detail);
            return;
        }
    }
}

namespace {

using Id = PipelineStepId;
using St = PipelineStepStatus;

bool any_step(const std::vector<PipelineStep>& p, Id id, St status) {
    return std::any_of(p.begin(), p.end(), [&](const PipelineStep& s) { return s.id == id && s.status == status; });
}

// At most one step is failed, the earliest running one; with none running, nothing changes.
// `keep_detail` leaves the text that says how far the step had got.
void fail_first_running(std::vector<PipelineStep>& p, std::optional<std::string> detail, bool keep_detail) {
    for (auto& step : p) {
        if (step.status == St::Running) {
            step.status = St::Failed;
            if (!keep_detail) step.detail = std::move(detail);
            return;
        }
    }
}

}  // namespace

void project_action_pipeline(const LifecycleEvent& event, ActionRuntime& record) {
    auto& p = record.pipeline;
    // Leaving out the detail clears the step's old text: completing the video step, for instance,
    // removes "generating".
    auto set = [&](Id id, St status, const char* detail = nullptr) {
        set_pipeline_step(p, id, status, detail ? std::optional<std::string>(detail) : std::nullopt);
    };
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ev::UsePlayable>) {
                // All five steps are first marked skipped, then the playable and install steps are
                // overwritten as completed, which leaves video, download and process skipped.
                p = fresh_pipeline();
                for (auto id : {Id::Playable, Id::Video, Id::Download, Id::Process, Id::Install})
                    set(id, St::Skipped, "existing_playable");
                set(Id::Playable, St::Completed, "existing_playable");
                set(Id::Install, St::Completed, "existing_playable");
            } else if constexpr (std::is_same_v<E, ev::Start>) {
                p = fresh_pipeline();
                set(Id::Playable, St::Completed, "missing_playable");
                set(Id::Video, St::Running, "submitting");
            } else if constexpr (std::is_same_v<E, ev::UserQueued>) {
                p = fresh_pipeline();
                set(Id::Playable, St::Completed, "missing_playable");
                set(Id::Video, St::Pending, "generation_queued");
            } else if constexpr (std::is_same_v<E, ev::StageForProcessing>) {
                p = fresh_pipeline();
                set(Id::Playable, St::Completed, "missing_playable");
                // The source decides which steps are already settled. A reused video or a package
                // still has its download to do, while a local file needs neither generation nor
                // download.
                switch (e.source) {
                    case ActionSource::Cloud:
                    case ActionSource::RawUrl:
                        set(Id::Video, St::Skipped, "reused_video");
                        break;
                    case ActionSource::LocalFile:
                        set(Id::Video, St::Skipped, "cached_video");
                        set(Id::Download, St::Skipped, "cached_video");
                        break;
                    case ActionSource::PlayableZip:
                        set(Id::Video, St::Skipped, "playable_zip_source");
                        set(Id::Download, St::Pending, "playable_zip_package");
                        break;
                }
            } else if constexpr (std::is_same_v<E, ev::TaskCreated>) {
                set(Id::Video, St::Running, "queued");
            } else if constexpr (std::is_same_v<E, ev::Cloud>) {
                // A report that the task is still queued matches none of these cases and leaves
                // the steps alone.
                if (std::holds_alternative<ev::CloudGenerating>(e.status)) {
                    set(Id::Video, St::Running, "generating");
                } else if (std::holds_alternative<ev::CloudCompleted>(e.status)) {
                    set(Id::Video, St::Completed);
                    set(Id::Download, St::Running);
                } else if (std::holds_alternative<ev::CloudFailed>(e.status)) {
                    set(Id::Video, St::Failed);
                }
            } else if constexpr (std::is_same_v<E, ev::PaymentRequired>) {
                // The start left the video step running with "submitting", so that is normally the
                // step that fails here, and its text is replaced.
                fail_first_running(p, "payment_required", false);
            } else if constexpr (std::is_same_v<E, ev::BeginProcessing>) {
                // Steps are set by looking them up, so without this the calls below would do
                // nothing on an empty pipeline.
                if (p.empty()) p = fresh_pipeline();
                // A cloud source usually has its download step running since the completed report.
                // The last branch sets it only when it is not, so a detail added meanwhile is
                // kept.
                if (!record.source || record.source == ActionSource::RawUrl) {
                    set(Id::Download, St::Running);
                } else if (record.source == ActionSource::LocalFile) {
                    set(Id::Process, St::Running);
                } else if (record.source == ActionSource::PlayableZip) {
                    set(Id::Download, St::Running, "playable_zip_package");
                } else if (!any_step(p, Id::Download, St::Running)) {
                    set(Id::Download, St::Running);
                }
            } else if constexpr (std::is_same_v<E, ev::Pipeline>) {
                set_pipeline_step(p, e.step, e.status, e.detail);
            } else if constexpr (std::is_same_v<E, ev::LocalStage>) {
                bool download_live = std::any_of(p.begin(), p.end(), [](const PipelineStep& s) {
                    return s.id == Id::Download && s.status != St::Skipped;
                });
                // A skipped download stays skipped: a local file must not appear to have been
                // downloaded.
                if (download_live) set(Id::Download, St::Completed);
                // Stages repeat during processing; setting a running step again would wipe the
                // detail a pipeline update gave it.
                if (!any_step(p, Id::Process, St::Running)) set(Id::Process, St::Running);
            } else if constexpr (std::is_same_v<E, ev::Ready>) {
                // A file found outside any attempt did not pass through processing, so the steps
                // remain as they were.
                if (e.attempt_id) {
                    set(Id::Process, St::Completed);
                    set(Id::Install, St::Completed);
                }
            } else if constexpr (std::is_same_v<E, ev::Fail>) {
                // The failed step keeps its last detail, so it still shows what was running; the
                // absent detail passed here is not used.
                fail_first_running(p, std::nullopt, true);
            }
            // Download, ResumeCloudTask, Abort, Reset: no change.
        },
        event);
}

}  // namespace tovalin
