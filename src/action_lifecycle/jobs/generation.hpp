#pragma once
// The generation task: the work one job of the generation pool does once a dispatch pass gave
// it a slot. It moves the attempt from user_queued to starting and gets a cloud task for it:
// the record's pending task, a catalog action start (catalog keys) or an action generation
// (basic keys); what comes back becomes TaskCreated and the first polled status, a payment
// stop, or a failure.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "action_lifecycle/dispatch.hpp"
#include "core/result.hpp"
#include "web_api/action_tasks.hpp"
#include "web_api/api_error.hpp"

namespace tovalin {

class App;

using ActionGenResult = std::expected<ActionGenStart, ActionApiError>;

inline constexpr std::string_view kNotCloudJobText = "Only cloud tasks use the generation queue.";
inline constexpr std::string_view kCouldNotStartText = "Could not start Teach.";

// The account generation read first, then a copy of the bearer token; "not signed in" without one.
struct ActionBearer {
    std::uint64_t generation = 0;
    std::string token;
};
std::expected<ActionBearer, ActionApiError> require_action_bearer(App& app);

// POST /api/desktop/action-gen for a basic clip key; the job's task id must be a UUID.
asio::awaitable<ActionGenResult> request_action_gen(App& app, std::string pet_id, std::string clip_key,
                                                    std::string mode, bool force_new);
// POST /api/desktop/catalog-actions/start for a catalog key; the reply's data is a polled task.
asio::awaitable<ActionGenResult> start_catalog_action(App& app, std::string pet_id, std::string action_key,
                                                      bool force_new, std::string mode);

// Every outcome of the service call is applied as an event and gives success; an error stands
// for a failure of the runtime, the database or an event application.
asio::awaitable<Status> run_generation_job(App& app, ActionJob job);
// Runs the job; an error fails the attempt with its text and frees its slot.
asio::awaitable<void> action_generation_task(App& app, ActionJob job);
// Fail with the message, then the slot freed (and a kick when it was held).
void fail_generation_job(App& app, const ActionJob& job, std::string message);
// Starts action_generation_task on the run time.
void spawn_generation_task(App& app, ActionJob job);

}  // namespace tovalin
