#pragma once
// The processing task: the work one job of the processing pool does once a dispatch pass gave
// it a slot. It checks that the job is still current, moves the attempt to its local phases
// and starts the local run, which makes the clip on this machine and turns the answer into
// Ready or Fail (and, for a clip made from generated or downloaded media of a basic key, starts
// its upload). Every path ends by releasing the slot; one local run at most per attempt.
#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "action_lifecycle/dispatch.hpp"
#include "action_lifecycle/records.hpp"

namespace tovalin {

class App;

inline constexpr std::string_view kCouldNotStartLocalText = "Could not start local processing.";

// What the task hands to the run and to the final release.
struct ProcessingContext {
    App* app = nullptr;
    std::string attempt_id;
};

asio::awaitable<void> action_processing_task(App& app, ActionJob job);
// Records the attempt in processing_attempts and starts the run, or releases the slot when a
// run for it is under way already (or the record names no attempt).
void start_local_processing(App& app, ActionRuntime record, ProcessingContext context);
asio::awaitable<void> run_action_processing(ActionRuntime record, ProcessingContext context, App& app,
                                            std::string attempt_id);
// Starts action_processing_task on the run time.
void spawn_processing_task(App& app, ActionJob job);

}  // namespace tovalin
