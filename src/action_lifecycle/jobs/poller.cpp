/*
 * Asks the service about pending cloud tasks and feeds the answers back into the action runtime as
 * events. A pass copies what is pending, sends the ids through one shared request coroutine for
 * both routes, brings tasks and per-task errors into one form, and applies them only after the
 * last reply. No runtime lock is held while a reply is awaited, so a record may have changed by
 * then; the events therefore carry the task id or attempt id they speak of. The loop runs passes
 * one after another and paces itself by the count each returns.
 */
#include "action_lifecycle/jobs/poller.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>
#include <set>

#include "action_lifecycle/dispatch.hpp"
#include "action_lifecycle/jobs/generation.hpp"
#include "action_lifecycle/ports.hpp"
#include "action_lifecycle/runtime.hpp"
#include "app/app.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "media/clip_keys.hpp"
#include "web_api/authorized_request.hpp"
#include "web_api/service_origins.hpp"

namespace tovalin {

// The asset and the error text are taken whatever the status says; cloud_status_of later decides
// which of them counts.
PolledTask polled_task_from_dto(const PollTaskDto& task) {
    PolledTask out{task.task_id, task.status, pick_completed_asset(task), std::nullopt};
    if (task.error) out.error_message = task.error->message;
    return out;
}

// An error entry brings no status word. "failed" is not a word cloud_status_of looks for, so it
// reaches the final branch there and the message becomes the failure text.
PolledTask polled_task_from_error(const PollTaskErrorDto& error) {
    return {error.task_id, "failed", std::nullopt, error.message};
}

ev::CloudTaskStatus cloud_status_of(const PolledTask& task) {
    const auto& s = task.status;
    if (s == "queued") return ev::CloudQueued{};
    if (s == "running" || s == "generating" || s == "processing") return ev::CloudGenerating{};
    if (s == "completed") {
        // A download URL of blanks only counts as missing. The action then stays on its task and
        // is asked about again in the next pass, instead of going on with nothing to download.
        if (task.asset && !trim_unicode_whitespace(task.asset->download_url).empty())
            return ev::CloudCompleted{task.asset->download_url, task.asset->descriptor};
        return ev::CloudGenerating{};
    }
    // The words are compared exactly, so "Completed" with a capital ends here as a failure just as
    // "failed" does.
    return ev::CloudFailed{task.error_message ? cut_service_message(*task.error_message)
                                              : std::string(kGenerationFailedText)};
}

Result<ActionRuntime> apply_polled_task(App& app, std::string_view pet_id, std::string_view action_key,
                                        const PolledTask& task) {
    auto applied = apply_lifecycle_event(app, pet_id, action_key, ev::Cloud{task.task_id, cloud_status_of(task)});
    if (!applied) return applied;
    const ActionRuntime& record = *applied;
    // Judged on the record as the Cloud event left it, not on the polled word: an action that has
    // moved on, or now follows another task, gets no video step from this answer.
    bool following = record.phase == ActionPhase::Queued || record.phase == ActionPhase::Generating;
    if (following && record.task_id == task.task_id && record.attempt_id) {
        (void)apply_lifecycle_event(app, pet_id, action_key,
                                    ev::Pipeline{*record.attempt_id, PipelineStepId::Video, PipelineStepStatus::Running,
                                                 std::string(task.status == "queued" ? "queued" : "generating")});
    }
    // The record from before the step report; the result of that second event is dropped, so its
    // failure does not turn an applied status into an error.
    return applied;
}

namespace {

asio::awaitable<PollResult> poll_route(App& app, std::string_view path, std::vector<std::string> task_ids) {
    // Taken before the request, so the generation kept here belongs to the token that is sent.
    // Without a sign-in the chunk ends here with that error.
    auto bearer = CO_TRY(require_action_bearer(app));
    auto reply = co_await send_authorized_json_request(app.runtime(), app_service_origins(app).api_url(path),
                                                       task_poll_body(task_ids), bearer.token);
    if (!reply) co_return std::unexpected(reply.error());
    // If the request left under generation 5 and the session is at 6 when the reply arrives, the
    // reply belongs to the earlier session and is dropped whole.
    if (action_lifecycle_ports(app).account->account_generation() != bearer.generation)
        co_return std::unexpected(ActionApiError::account_changed());
    const Json& value = *reply;
    if (!value.is_object() || !value.contains("data") || !value["data"].is_object() || !value["data"].contains("tasks"))
        co_return std::unexpected(ActionApiError::invalid_response());
    const Json& data = value["data"];
    auto tasks = read_poll_tasks(data["tasks"]);
    if (!tasks) co_return std::unexpected(ActionApiError::invalid_response());
    std::vector<PolledTask> out;
    for (const auto& task : *tasks) out.push_back(polled_task_from_dto(task));
    // Errors are appended after the tasks, so for an id found in both lists the error is applied
    // last.
    if (data.contains("errors") && !data["errors"].is_null()) {
        if (auto errors = read_poll_task_errors(data["errors"]))
            for (const auto& error : *errors) out.push_back(polled_task_from_error(error));
    }
    co_return out;
}

// Owned copies, since the records may change or go once the lock is released.
struct PendingAction {
    std::string pet_id;
    std::string action_key;
    std::string task_id;
};

// The task ids of the actions, in their order, each once.
std::vector<std::string> distinct_task_ids(const std::vector<PendingAction>& actions, bool catalog) {
    std::vector<std::string> out;
    std::set<std::string, std::less<>> seen;
    // The key test stands before the insert, so an id is marked as seen only by an action of the
    // wanted route. Actions on tasks a, b, a give a, b.
    for (const auto& action : actions)
        if (is_catalog_action_key(action.action_key) == catalog && seen.insert(action.task_id).second)
            out.push_back(action.task_id);
    return out;
}

}  // namespace

// The path is a literal and outlives the suspended request although it is passed as a view; the
// ids are moved into the coroutine's own frame.
asio::awaitable<PollResult> poll_legacy_tasks(App& app, std::vector<std::string> task_ids) {
    return poll_route(app, "/api/desktop/task-poll", std::move(task_ids));
}

asio::awaitable<PollResult> poll_catalog_tasks(App& app, std::vector<std::string> task_ids) {
    return poll_route(app, "/api/desktop/catalog-actions/poll", std::move(task_ids));
}

asio::awaitable<Result<std::size_t>> poll_pending_tasks(App& app) {
    std::vector<PendingAction> pending;
    {
        // The guard's scope closes before the first co_await, so the lock is not kept across a
        // suspension.
        RuntimeGuard guard(app);
        for (const auto& [key, record] : guard.map())
            if ((record.phase == ActionPhase::Queued || record.phase == ActionPhase::Generating) && record.task_id)
                pending.push_back({record.pet_id, record.action_key, *record.task_id});
    }
    if (pending.empty()) co_return std::size_t{0};

    std::vector<PolledTask> results;
    for (bool catalog : {false, true}) {
        auto ids = distinct_task_ids(pending, catalog);
        // With 35 ids the chunks are 0 to 16, 16 to 32 and 32 to 35; the min keeps the last one
        // inside the list.
        for (std::size_t at = 0; at < ids.size(); at += kPollChunkSize) {
            std::vector<std::string> chunk(ids.begin() + at, ids.begin() + std::min(ids.size(), at + kPollChunkSize));
            // Only a starting value, since the type needs one; both branches replace it.
            PollResult polled = std::unexpected(ActionApiError::network());
            if (catalog)
                polled = co_await poll_catalog_tasks(app, std::move(chunk));
            else
                polled = co_await poll_legacy_tasks(app, std::move(chunk));
            // A failed chunk costs only its own answers. Its actions stay pending and are asked
            // about again in a later pass, while the other chunks go on.
            if (!polled) {
                DebugLog::action.write(fmt::format("{}: {}", catalog ? "poll skipped" : "poll legacy failed",
                                                   action_api_error_text(polled.error())));
                continue;
            }
            std::move(polled->begin(), polled->end(), std::back_inserter(results));
        }
    }
    for (const auto& result : results) {
        // Every action waiting on the task hears of it, not only the first.
        for (const auto& action : pending) {
            if (action.task_id != result.task_id) continue;
            auto applied = apply_polled_task(app, action.pet_id, action.action_key, result);
            if (!applied) DebugLog::action.write(fmt::format("apply poll failed: {}", applied.error()));
        }
    }
    // Counted before the results were applied: if this pass finished the last task, the loop still
    // waits one interval and makes one more pass, which finds nothing.
    co_return pending.size();
}

asio::awaitable<void> action_poller_task(App& app) {
    auto& wake = action_poller_wake(app);
    const auto interval = action_lifecycle_ports(app).poll_interval;
    for (;;) {
        auto pass = co_await poll_pending_tasks(app);
        if (!pass) DebugLog::action.write(fmt::format("poll failed: {}", pass.error()));
        // The result of the timed wait is ignored because a wake-up and a timeout both lead to the
        // next pass. With nothing pending there is no time limit, so whoever makes an action
        // pending has to signal the wake.
        if (pass && *pass > 0)
            (void)co_await wake.wait(interval);
        else
            co_await wake.wait();
    }
}

// The loop has no exit and holds app by reference, so app must outlive it.
void spawn_action_poller(App& app) {
    // On a strand: the timed wait races the wake-up against a timer, and the two must not
    // complete on two workers at once.
    asio::co_spawn(asio::make_strand(app.runtime().executor()), action_poller_task(app), asio::detached);
}

}  // namespace tovalin
