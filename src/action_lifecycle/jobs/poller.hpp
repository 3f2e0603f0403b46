#pragma once
// Following cloud tasks: the poller (one task for the life of the process that asks the
// service for every pending task each interval while any is pending, and sleeps until woken
// otherwise), one polled task as the runtime takes it, and its application to an action as a
// Cloud event with the video step it shows.
#include <asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "action_lifecycle/records.hpp"
#include "core/result.hpp"
#include "web_api/action_tasks.hpp"
#include "web_api/api_error.hpp"

namespace tovalin {

class App;

struct PolledTask {
    std::string task_id;
    std::string status;  // as received, compared byte for byte
    std::optional<CompletedAsset> asset;
    std::optional<std::string> error_message;
    bool operator==(const PolledTask&) const = default;
};

inline constexpr std::string_view kGenerationFailedText = "Generation failed.";

PolledTask polled_task_from_dto(const PollTaskDto& task);
PolledTask polled_task_from_error(const PollTaskErrorDto& error);

// The status word as a cloud status: "queued"; "running", "generating", "processing" and a
// "completed" without a usable asset are generating; "completed" with one is completed; any
// other word fails with the task's message (cut to kServiceMessageLimit) or "Generation failed.".
ev::CloudTaskStatus cloud_status_of(const PolledTask& task);

// Applies Cloud {task id, status} to the action, then reports its video step ("queued" or
// "generating") while the record is queued or generating on that task. Errors are those of
// applying the event; a refused event gives the unchanged record.
Result<ActionRuntime> apply_polled_task(App& app, std::string_view pet_id, std::string_view action_key,
                                        const PolledTask& task);

// Task ids per poll request.
inline constexpr std::size_t kPollChunkSize = 16;

using PollResult = std::expected<std::vector<PolledTask>, ActionApiError>;

// One request for one chunk: the tasks read whole (else invalid response), then the per-task
// errors (empty when absent or unreadable).
asio::awaitable<PollResult> poll_legacy_tasks(App& app, std::vector<std::string> task_ids);
asio::awaitable<PollResult> poll_catalog_tasks(App& app, std::vector<std::string> task_ids);

// One pass: the pending actions copied under the runtime lock, their task ids sent in chunks
// (legacy, then catalog; each id once), the results applied after the last chunk to every
// pending action holding the task. Gives the number of actions pending at its start.
asio::awaitable<Result<std::size_t>> poll_pending_tasks(App& app);

// The loop: a pass at once, then a wait for the wake-up signal (bounded by the poll interval
// while actions were pending), then the next pass.
asio::awaitable<void> action_poller_task(App& app);
void spawn_action_poller(App& app);

}  // namespace tovalin
