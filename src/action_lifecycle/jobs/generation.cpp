/*
 * Runs one cloud generation attempt, from the job a dispatch pass hands over to the task id or
 * failure recorded in the action's runtime. The job is spawned as a detached coroutine that
 * confirms the attempt is still current, moves it to its starting phase and then attaches to a
 * known task or asks the web service for a new one. The two start requests share their checks and
 * reduce different replies to one start result. Errors that the run does not record itself come
 * back as a failed status, which the outer task turns into a failed attempt.
 */
#include "action_lifecycle/jobs/generation.hpp"

#include <fmt/format.h>

#include "action_lifecycle/jobs/poller.hpp"
#include "action_lifecycle/ports.hpp"
#include "action_lifecycle/resolution.hpp"
#include "action_lifecycle/runtime.hpp"
#include "app/app.hpp"
#include "app/update_gate.hpp"
#include "core/ids.hpp"
#include "core/json_read.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "database/database.hpp"
#include "database/pet_actions.hpp"
#include "media/clip_keys.hpp"
#include "web_api/authorized_request.hpp"
#include "web_api/service_origins.hpp"

namespace tovalin {
namespace {

void details_line(std::string_view message) {
    DebugLog::pet_details.write(message);
}

void action_line(std::string_view message) {
    DebugLog::action.write(message);
}

std::string safe(std::string_view text) {
    return escape_control_chars(text);
}

// The adoption check of both start requests: its text only in the line.
std::expected<void, ActionApiError> require_adopted_pet_for_action(App& app, std::string_view pet_id) {
    auto adopted = action_lifecycle_ports(app).adopted_pet->require_adopted_pet(pet_id);
    if (adopted) return {};
    details_line(
        fmt::format("action_gen requires adopted pet localPetId={} err={}", safe(pet_id), safe(adopted.error())));
    return std::unexpected(ActionApiError::invalid_response());
}

// Whether the reply's record was read and names a task by a UUID; else the line "{what}: {why}
// data={preview}". A blank task id would be polled for ever and forgotten at a restart, one that
// is no UUID would fail only at processing.
template <class Record>
bool read_with_task_id(const JsonResult<Record>& record, std::string_view what, const Json& data) {
    // Unreadable records and bad task ids share one log line; a good record returns before it is
    // written.
    std::string problem;
    if (!record)
        problem = record.error().message;
    else if (!canonical_uuid(record->task_id))
        problem = fmt::format("invalid task id `{}`", record->task_id);
    else
        return true;
    details_line(fmt::format("{}: {} data={}", what, safe(problem), body_preview(json_sorted_compact(data))));
    return false;
}

// The empty start result only means "unchanged": callers look at the error alone and go on to read
// the reply.
ActionGenResult account_changed_since(App& app, const ActionBearer& bearer) {
    if (action_lifecycle_ports(app).account->account_generation() != bearer.generation)
        return std::unexpected(ActionApiError::account_changed());
    return ActionGenStart{};
}

std::string_view mode_text(GenerationMode mode) {
    return mode == GenerationMode::Mock ? "mock" : "real";
}

// The created task as a poll result: "generating" reads as "running"; a raw video URL is a video.
PolledTask polled_task_from_start(const ActionGenStart& start) {
    // A reply with status "generating" and no video URL becomes a "running" task without an asset;
    // other statuses pass through as they are.
    PolledTask out{start.task_id, start.status == "generating" ? "running" : start.status, std::nullopt,
                   start.error_message};
    if (start.raw_video_url) {
        CompletedAsset asset;
        asset.download_url = std::string(trim_unicode_whitespace(*start.raw_video_url));
        asset.descriptor.media_kind = MediaKind::Video;
        asset.descriptor.fps = kUnlaidAssetFps;
        out.asset = std::move(asset);
    }
    return out;
}

}  // namespace

std::expected<ActionBearer, ActionApiError> require_action_bearer(App& app) {
    const auto& account = *action_lifecycle_ports(app).account;
    // Read before the token on purpose. If the account changes between the two reads, the old
    // number goes with the new token and the later comparison reports a change; in the other order
    // an old token could pass as current.
    std::uint64_t generation = account.account_generation();
    auto token = account.bearer_token();
    if (!token) return std::unexpected(ActionApiError::not_signed_in());
    return ActionBearer{generation, std::move(*token)};
}

// The update, adoption and sign-in checks come before the network call, so a refused request never
// reaches the service. Arguments are taken by value because the coroutine still uses them after it
// has been suspended.
asio::awaitable<ActionGenResult> request_action_gen(App& app, std::string pet_id, std::string clip_key,
                                                    std::string mode, bool force_new) {
    if (update_required(app)) co_return std::unexpected(ActionApiError::update_required());
    CO_TRY(require_adopted_pet_for_action(app, pet_id));
    auto bearer = CO_TRY(require_action_bearer(app));
    // The trimmed id serves the log line; the request body is built from the id as it was passed
    // in.
    std::string cloud_pet_id(trim_unicode_whitespace(pet_id));
    std::string url = app_service_origins(app).api_url("/api/desktop/action-gen");
    Json body = action_start_body(pet_id, clip_key, mode, force_new);
    details_line(fmt::format("action_gen localPetId={} cloudPetId={} clipKey={} url={} body={}", safe(pet_id),
                             safe(cloud_pet_id), safe(clip_key), url, body_preview(json_sorted_compact(body))));
    auto reply = co_await send_authorized_json_request(app.runtime(), url, std::move(body), bearer.token);
    if (!reply) co_return std::unexpected(reply.error());
    // The account may have changed while the request was in flight. The reply is then dropped
    // before it is read, even if the service has created a task, so that one account's task is not
    // recorded under another.
    if (auto changed = account_changed_since(app, bearer); !changed) co_return changed;

    const Json& value = *reply;
    if (!value.is_object() || !value.contains("data")) {
        // A reply without "data" is logged by its sorted top-level names, so an object with
        // "error" and "code" gives "code, error"; a reply that is no object is logged whole in
        // their place.
        std::string keys;
        if (value.is_object()) {
            std::vector<std::string> names;
            for (const auto& [name, member] : value.items()) names.push_back(name);
            std::sort(names.begin(), names.end());
            for (const auto& name : names) keys += (keys.empty() ? "" : ", ") + name;
        } else {
            keys = json_sorted_compact(value);
        }
        details_line(fmt::format("action-gen response missing `data` topLevelKeys=[{}] body={}", body_preview(keys),
                                 body_preview(json_sorted_compact(value))));
        co_return std::unexpected(ActionApiError::invalid_response());
    }
    Json data = value["data"];
    auto job = read_desktop_action_job(data);
    if (!read_with_task_id(job, "action-gen `data` deserialize failed", data))
        co_return std::unexpected(ActionApiError::invalid_response());
    details_line(fmt::format("action-gen ok taskId={} status={}", safe(job->task_id), safe(job->status)));
    co_return action_gen_start_from_job(*job);
}

// Follows the same path as request_action_gen, but the key must first be known as a catalog action
// and have a local row. An unknown key, a database error and a malformed reply all reach the
// caller as an invalid response.
asio::awaitable<ActionGenResult> start_catalog_action(App& app, std::string pet_id, std::string action_key,
                                                      bool force_new, std::string mode) {
    if (update_required(app)) co_return std::unexpected(ActionApiError::update_required());
    if (!ensure_catalog_action_known(app, pet_id, action_key))
        co_return std::unexpected(ActionApiError::invalid_response());
    CO_TRY(require_adopted_pet_for_action(app, pet_id));
    // Done before the request, so a failed write ends the start before the service is asked to
    // create anything.
    auto row = database_state(app).with_connection(
        [&](sqlite::Connection& conn) { return ensure_pet_action_row(conn, pet_id, action_key); });
    if (!row) co_return std::unexpected(ActionApiError::invalid_response());
    auto bearer = CO_TRY(require_action_bearer(app));
    std::string cloud_pet_id(trim_unicode_whitespace(pet_id));
    std::string url = app_service_origins(app).api_url("/api/desktop/catalog-actions/start");
    Json body = action_start_body(pet_id, action_key, mode, force_new);
    action_line(fmt::format("catalog_start localPetId={} cloudPetId={} clipKey={}", safe(pet_id), safe(cloud_pet_id),
                            safe(action_key)));
    auto reply = co_await send_authorized_json_request(app.runtime(), url, std::move(body), bearer.token);
    if (!reply) co_return std::unexpected(reply.error());
    if (auto changed = account_changed_since(app, bearer); !changed) co_return changed;
    if (!reply->is_object() || !reply->contains("data")) co_return std::unexpected(ActionApiError::invalid_response());
    Json data = (*reply)["data"];
    auto task = read_poll_task(data);
    if (!read_with_task_id(task, "catalog-start deserialize failed", data))
        co_return std::unexpected(ActionApiError::invalid_response());
    co_return action_gen_start_from_poll_task(*task);
}

// Call it without the runtime lock, since it kicks the dispatcher directly. The event's result is
// ignored so that the slot is freed even when the failure could not be recorded, and the kick is
// left out when the slot was already gone.
void fail_generation_job(App& app, const ActionJob& job, std::string message) {
    (void)apply_lifecycle_event(app, job.pet_id, job.action_key, ev::Fail{job.attempt_id, std::move(message)});
    if (release_generation_slot(app, job.attempt_id)) kick_action_dispatch(app);
}

// An ok status means the outcome has been dealt with, which includes a failed or replaced attempt.
// An error status means it has not, and the caller must fail the attempt and free its slot.
asio::awaitable<Status> run_generation_job(App& app, ActionJob job) {
    auto record = CO_TRY(get_action_runtime(app, job.pet_id, job.action_key));
    auto resolved = CO_TRY(resolve_action_source(app, job.pet_id, job.action_key, job.force_new, record));
    // The source is worked out again from the record as it stands now, after the wait in the
    // queue. Anything but a cloud source ends the attempt, as this job has no way to run it.
    if (resolved.source != ActionSource::Cloud) {
        fail_generation_job(app, job, std::string(kNotCloudJobText));
        co_return Status{};
    }

    // Only a placeholder: the real result is assigned inside the guarded block and read after it,
    // so that the guard is not held across the awaits below.
    Result<ActionRuntime> started = fail("");
    {
        // The check and the start event share one guard, so no other attempt can replace this one
        // between them.
        RuntimeGuard guard(app);
        auto found = guard.map().find({job.pet_id, job.action_key});
        // Phase and attempt id must both match: the same action may have been queued again under a
        // new attempt, or this attempt may have moved on.
        bool current = found != guard.map().end() && found->second.phase == ActionPhase::UserQueued &&
                       found->second.attempt_id == job.attempt_id;
        if (!current) {
            // A newer attempt replaced this one: its slot goes to the next job.
            (void)release_generation_slot(app, job.attempt_id);
            // Goes through the guard, which holds the kick back until the runtime lock is
            // released.
            guard.kick_dispatch();
            co_return Status{};
        }
        started = apply_lifecycle_event_locked(guard, job.pet_id, job.action_key,
                                               ev::Start{job.attempt_id, job.generation_mode, ActionSource::Cloud});
    }
    if (!started) co_return fail(started.error());
    // The event can be applied without an error and still not lead to the starting phase; no
    // request may go out then.
    if (started->phase != ActionPhase::Starting) {
        fail_generation_job(app, job, std::string(kCouldNotStartText));
        co_return Status{};
    }
    // The result is ignored, so failing to mark the playable step as skipped does not stop the
    // generation.
    if (job.force_new)
        (void)apply_lifecycle_event(app, job.pet_id, job.action_key,
                                    ev::Pipeline{job.attempt_id, PipelineStepId::Playable, PipelineStepStatus::Skipped,
                                                 std::string("force_new")});
    // The cloud already has a task for this action, so the attempt takes over its id and the
    // poller follows it; no second task is requested.
    if (resolved.task_id) {
        CO_TRY(
            apply_lifecycle_event(app, job.pet_id, job.action_key, ev::TaskCreated{job.attempt_id, *resolved.task_id}));
        wake_action_poller(app);
        co_return Status{};
    }

    std::string mode(mode_text(job.generation_mode));
    // One co_await per statement: g++ 12 destroys the result of a conditional of two awaits twice.
    ActionGenResult outcome = std::unexpected(ActionApiError::network());
    // Catalog actions and other clips use different endpoints, but both give the same result type,
    // so the code below need not tell them apart.
    if (is_catalog_action_key(job.action_key))
        outcome = co_await start_catalog_action(app, job.pet_id, job.action_key, job.force_new, mode);
    else
        outcome = co_await request_action_gen(app, job.pet_id, job.action_key, mode, job.force_new);
    if (outcome) {
        // The task id is recorded before the reply's status is applied, so the attempt already
        // owns the task when that status arrives. A reply that brings a video URL is thus handled
        // at once, without waiting for a poll.
        CO_TRY(
            apply_lifecycle_event(app, job.pet_id, job.action_key, ev::TaskCreated{job.attempt_id, outcome->task_id}));
        CO_TRY(apply_polled_task(app, job.pet_id, job.action_key, polled_task_from_start(*outcome)));
        co_return Status{};
    }
    const ActionApiError& error = outcome.error();
    Result<ActionRuntime> applied = fail("");
    // Kept apart from ordinary failures so that the required credits and the balance are recorded
    // as numbers, not just as error text.
    if (error.kind == ActionApiError::Kind::payment_required) {
        applied = apply_lifecycle_event(
            app, job.pet_id, job.action_key,
            ev::PaymentRequired{job.attempt_id, static_cast<std::uint64_t>(error.required_credits),
                                static_cast<std::uint64_t>(error.balance)});
    } else {
        applied = apply_lifecycle_event(app, job.pet_id, job.action_key,
                                        ev::Fail{job.attempt_id, action_api_error_text(error)});
    }
    // A refused request that was recorded counts as done; only a failure to record it goes on to
    // the outer task.
    if (!applied) co_return fail(applied.error());
    co_return Status{};
}

asio::awaitable<void> action_generation_task(App& app, ActionJob job) {
    // The job is copied into the run, because it is needed again below if the run fails.
    auto done = co_await run_generation_job(app, job);
    if (done) co_return;
    action_line(fmt::format("generation dispatch failed: {}", safe(done.error())));
    fail_generation_job(app, job, done.error());
}

// Returns without waiting for the generation. The job moves into the coroutine, but the app is
// held by reference and must outlive it.
void spawn_generation_task(App& app, ActionJob job) {
    app.runtime().spawn(action_generation_task(app, std::move(job)));
}

}  // namespace tovalin
