#pragma once
// The two work pools (generation and processing), each a first-in first-out queue of waiting
// jobs and a set of active ones, the dispatch pass that starts waiting jobs within the pools'
// limits, the set of attempts whose local run is under way, and the poller's wake-up signal.
// The work-pool lock is the innermost lock of the action runtime.
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "action_lifecycle/records.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tovalin {

class App;
class RuntimeGuard;

struct ActionJob {
    std::string pet_id;
    std::string action_key;
    std::string attempt_id;
    GenerationMode generation_mode = GenerationMode::Real;
    bool force_new = false;
    bool operator==(const ActionJob&) const = default;
};

struct WorkPool {
    std::deque<ActionJob> waiting;            // oldest first
    std::map<std::string, ActionJob> active;  // by attempt id
};

struct WorkPools {
    std::mutex mutex;
    WorkPool generation;
    WorkPool processing;
};

WorkPools& work_pools(App& app);

// Pool operations; the caller holds the work-pool lock.
bool is_action_work_pending(const WorkPool& pool, std::string_view pet_id, std::string_view action_key);
void work_pool_insert_active(WorkPool& pool, const std::string& attempt_id, ActionJob job);
// Moves waiting jobs into the active set while it holds fewer than `limit`; gives them in order.
std::vector<ActionJob> drain_work_pool(WorkPool& pool, std::size_t limit);
struct WorkPoolCopy {
    std::vector<ActionJob> active;
    std::vector<ActionJob> waiting;
};
WorkPoolCopy snapshot_work_pool(const WorkPool& pool);

// Each takes the work-pool lock alone.
bool is_generation_job_active(App& app, std::string_view attempt_id);
bool release_generation_slot(App& app, std::string_view attempt_id);
// Frees the processing slot and kicks when there was one; call it without the runtime lock.
void release_processing_slot(App& app, std::string_view attempt_id);
// The same under the runtime lock: the kick waits for the guard's release.
void release_processing_slot(RuntimeGuard& guard, std::string_view attempt_id);
void withdraw_waiting_job(App& app, std::string_view attempt_id);
// Moves an attempt that holds a generation slot to the processing queue; true when it moved.
bool hand_off_to_processing(App& app, const ActionJob& job);
// Every waiting job of the pet action leaves both queues and its generation slot is freed;
// a processing run keeps its slot. Gives the attempts still active in processing.
std::vector<std::string> remove_action_jobs(App& app, std::string_view pet_id, std::string_view action_key);

// Queues the job in the pool the event names (generation for UserQueued, processing otherwise)
// and applies the event, under the runtime lock the caller holds. A job for a busy action, or
// one whose event did not take the action to its queued phase, is dropped or taken back.
Result<ActionRuntime> enqueue_generation_job(RuntimeGuard& guard, const ActionRuntime& current, ActionJob job,
                                             LifecycleEvent event);

// Starts one dispatch pass on the run time and returns at once. Never call it holding a lock:
// under the runtime lock use RuntimeGuard::kick_dispatch.
void kick_action_dispatch(App& app);
// One pass: drains both pools under the runtime lock, then starts the drained jobs.
void run_action_dispatch_pass(App& app);

// A new attempt id.
std::string new_attempt_id();

// Attempts whose local run is under way.
struct ProcessingAttempts {
    std::mutex mutex;
    std::set<std::string, std::less<>> attempts;
};
ProcessingAttempts& processing_attempts(App& app);
// Adds the attempt; false when a run for it is already under way.
bool begin_processing_attempt(App& app, std::string_view attempt_id);
void end_processing_attempt(App& app, std::string_view attempt_id);
bool pipeline_worker_busy(App& app);

// The poller's wake-up signal: one permit. Raising it never waits; raises before the next wait
// collapse into one.
class PollerWake {
public:
    explicit PollerWake(const asio::any_io_executor& executor) : m_channel(executor, 1) {}
    void raise();
    // True when woken, false when the time ran out. Await it on a strand: the wake-up and the
    // timer may otherwise complete on two workers at once.
    asio::awaitable<bool> wait(std::chrono::milliseconds timeout);
    // Until woken, without a timer.
    asio::awaitable<void> wait();

private:
    asio::experimental::concurrent_channel<void(asio::error_code, int)> m_channel;
};
PollerWake& action_poller_wake(App& app);
// Never call it holding a lock: under the runtime lock use RuntimeGuard::wake_poller.
void wake_action_poller(App& app);

// The queue snapshot of an administrator's page, or "queue:forbidden".
Result<Json> teach_queue_snapshot(App& app);

}  // namespace tovalin
