/*
 * Carries one processing job from its slot to a reported result. The task checks the record and
 * begins the attempt, the start step claims the attempt so that it runs once, and the run makes
 * the clip, reports Ready or Fail and may start an upload. The duty to release the slot passes
 * along with the call: whichever step ends the chain does it.
 */
#include "action_lifecycle/jobs/processing.hpp"

#include <fmt/format.h>

#include "action_lifecycle/jobs/zip_upload.hpp"
#include "action_lifecycle/runtime.hpp"
#include "app/app.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "local_clips/processing.hpp"
#include "media/clip_keys.hpp"

namespace tovalin {

namespace {

// A record without a source is treated as a cloud one.
LocalSourceKind local_source(std::optional<ActionSource> source) {
    switch (source.value_or(ActionSource::Cloud)) {
        case ActionSource::Cloud:
            return LocalSourceKind::Cloud;
        case ActionSource::RawUrl:
            return LocalSourceKind::RawUrl;
        case ActionSource::LocalFile:
            return LocalSourceKind::LocalFile;
        case ActionSource::PlayableZip:
            return LocalSourceKind::PlayableZip;
    }
    // Reached only by a value outside the enumerators; leaving out a default lets the compiler
    // warn when a new source is not handled above.
    return LocalSourceKind::Cloud;
}

// Values are matched by position, so their order must follow the fields of LocalProcessingJob.
LocalProcessingJob local_job(const ActionRuntime& record, const std::string& attempt_id) {
    return {record.pet_id,    record.action_key, attempt_id,     local_source(record.source),
            record.input_url, record.raw_url,    record.task_id, record.source_descriptor};
}

void fail_attempt(App& app, const ActionJob& job, std::string error) {
    (void)apply_lifecycle_event(app, job.pet_id, job.action_key, ev::Fail{job.attempt_id, std::move(error)});
}

}  // namespace

asio::awaitable<void> action_processing_task(App& app, ActionJob job) {
    auto record = get_action_runtime(app, job.pet_id, job.action_key);
    if (!record) {
        release_processing_slot(app, job.attempt_id);
        fail_attempt(app, job, record.error());
        co_return;
    }
    // An empty attempt id differs from the job's id too, so a record without an attempt counts as
    // stale. No Fail is sent, as the job no longer speaks for the action.
    if (record->phase != ActionPhase::ProcessQueued || record->attempt_id != job.attempt_id) {
        // Stale: a newer attempt, or the action already at rest.
        release_processing_slot(app, job.attempt_id);
        co_return;
    }
    auto begun = apply_lifecycle_event(app, job.pet_id, job.action_key, ev::BeginProcessing{job.attempt_id});
    if (!begun) {
        release_processing_slot(app, job.attempt_id);
        fail_attempt(app, job, begun.error());
        co_return;
    }
    // Success of the event alone is not enough: a refused event gives back the unchanged record,
    // still in ProcessQueued, and that must not start a run.
    if ((begun->phase == ActionPhase::Downloading || begun->phase == ActionPhase::Processing) &&
        begun->attempt_id == job.attempt_id) {
        // From here the slot is released by start_local_processing or by the run it spawns, not by
        // this task.
        start_local_processing(app, std::move(*begun), ProcessingContext{&app, job.attempt_id});
        co_return;
    }
    release_processing_slot(app, job.attempt_id);
    fail_attempt(app, job, std::string(kCouldNotStartLocalText));
}

void start_local_processing(App& app, ActionRuntime record, ProcessingContext context) {
    if (!record.attempt_id) {
        release_processing_slot(app, context.attempt_id);
        return;
    }
    // Copied out first because the record is moved into the run below.
    std::string attempt = *record.attempt_id;
    if (!begin_processing_attempt(app, attempt)) {
        release_processing_slot(app, context.attempt_id);
        return;
    }
    app.runtime().spawn(run_action_processing(std::move(record), std::move(context), app, std::move(attempt)));
}

// Record, context and attempt id are taken by value, so they live in the coroutine's frame while
// the clip is made; app is a reference and must outlive the run.
asio::awaitable<void> run_action_processing(ActionRuntime record, ProcessingContext context, App& app,
                                            std::string attempt_id) {
    const std::string pet_id = record.pet_id;
    const std::string key = record.action_key;
    auto local = co_await process_local_action(app, local_job(record, attempt_id));

    // The local result is copied, not moved, as the upload below still needs it.
    LifecycleEvent outcome =
        local ? LifecycleEvent(ev::Ready{attempt_id, *local}) : LifecycleEvent(ev::Fail{attempt_id, local.error()});
    // When the outcome cannot be applied, the attempt is reported as failed with that error's
    // text.
    if (auto applied = apply_lifecycle_event(app, pet_id, key, std::move(outcome)); !applied) {
        if (debug_logging_enabled()) DebugLog::action.write(fmt::format("local result failed: {}", applied.error()));
        (void)apply_lifecycle_event(app, pet_id, key, ev::Fail{attempt_id, applied.error()});
    }
    // The upload depends only on the local result, not on whether Ready was accepted.
    if (local && record.source != ActionSource::PlayableZip && !is_catalog_action_key(key))
        spawn_action_zip_upload(app, pet_id, key, *local, record.task_id);

    // Nothing above returns early, so a failed clip gets here as well. The mark is cleared before
    // the kick, so a pass it starts does not find this run still under way.
    end_processing_attempt(app, attempt_id);
    kick_action_dispatch(app);
    release_processing_slot(app, context.attempt_id);
}

void spawn_processing_task(App& app, ActionJob job) {
    app.runtime().spawn(action_processing_task(app, std::move(job)));
}

}  // namespace tovalin
