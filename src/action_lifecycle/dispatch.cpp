/*
 * Carries action jobs from a waiting queue to a slot and on to the port that starts them.
 * Enqueueing adds a job to a pool and applies its lifecycle event; a dispatch pass later moves it
 * into the active map, where it counts against the limit until a release, hand-off or removal
 * erases it. Code that needs both locks takes the runtime guard first and the pool mutex inside
 * it. The pools, the set of running attempts and the poller's signal live in the app's state and
 * are created on first use.
 */
#include "action_lifecycle/dispatch.hpp"

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "action_lifecycle/ports.hpp"
#include "action_lifecycle/runtime.hpp"
#include "app/app.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"

namespace tovalin {

WorkPools& work_pools(App& app) {
    if (auto* pools = app.try_state<WorkPools>()) return *pools;
    return app.manage(std::make_unique<WorkPools>());
}

// Compares pet and action but not the attempt id, so a second attempt at the same action counts as
// pending too.
bool is_action_work_pending(const WorkPool& pool, std::string_view pet_id, std::string_view action_key) {
    auto same = [&](const ActionJob& job) { return job.pet_id == pet_id && job.action_key == action_key; };
    if (std::any_of(pool.waiting.begin(), pool.waiting.end(), same)) return true;
    return std::any_of(pool.active.begin(), pool.active.end(), [&](const auto& entry) { return same(entry.second); });
}

// Assigning over an existing entry means an attempt id holds at most one slot.
void work_pool_insert_active(WorkPool& pool, const std::string& attempt_id, ActionJob job) {
    pool.active.insert_or_assign(attempt_id, std::move(job));
}

// With a limit of 3, one active job and four waiting, two jobs start and two stay queued. If the
// limit has dropped below the active count, nothing starts and the active jobs keep their slots.
std::vector<ActionJob> drain_work_pool(WorkPool& pool, std::size_t limit) {
    std::vector<ActionJob> started;
    while (pool.active.size() < limit && !pool.waiting.empty()) {
        ActionJob job = std::move(pool.waiting.front());
        pool.waiting.pop_front();
        // The pool keeps its own copy, by which later calls match the pet and action, while the
        // other copy goes to the caller to be started.
        work_pool_insert_active(pool, job.attempt_id, job);
        started.push_back(std::move(job));
    }
    return started;
}

// Active jobs come out in order of attempt id, the map's order, not in the order they started;
// waiting jobs keep their queue order.
WorkPoolCopy snapshot_work_pool(const WorkPool& pool) {
    WorkPoolCopy copy;
    for (const auto& [attempt, job] : pool.active) copy.active.push_back(job);
    copy.waiting.assign(pool.waiting.begin(), pool.waiting.end());
    return copy;
}

bool is_generation_job_active(App& app, std::string_view attempt_id) {
    auto& pools = work_pools(app);
    std::lock_guard lock(pools.mutex);
    // The map's default comparison cannot look up a string_view, hence the temporary string.
    return pools.generation.active.contains(std::string(attempt_id));
}

// Does not kick the dispatcher; a caller that gets true has to do so for a waiting job to use the
// slot.
bool release_generation_slot(App& app, std::string_view attempt_id) {
    auto& pools = work_pools(app);
    std::lock_guard lock(pools.mutex);
    return pools.generation.active.erase(std::string(attempt_id)) > 0;
}

namespace {
// Being a function of its own, it lets go of the pool mutex before either overload below kicks. A
// second release of the same attempt erases nothing and so causes no kick.
bool take_processing_slot(App& app, std::string_view attempt_id) {
    auto& pools = work_pools(app);
    std::lock_guard lock(pools.mutex);
    return pools.processing.active.erase(std::string(attempt_id)) > 0;
}
}  // namespace

void release_processing_slot(App& app, std::string_view attempt_id) {
    if (take_processing_slot(app, attempt_id)) kick_action_dispatch(app);
}

void release_processing_slot(RuntimeGuard& guard, std::string_view attempt_id) {
    if (take_processing_slot(guard.app(), attempt_id)) guard.kick_dispatch();
}

// Looks through both queues, so the caller need not know which one took the job; active jobs are
// untouched.
void withdraw_waiting_job(App& app, std::string_view attempt_id) {
    auto& pools = work_pools(app);
    std::lock_guard lock(pools.mutex);
    for (auto* pool : {&pools.generation, &pools.processing})
        std::erase_if(pool->waiting, [&](const ActionJob& job) { return job.attempt_id == attempt_id; });
}

bool hand_off_to_processing(App& app, const ActionJob& job) {
    auto& pools = work_pools(app);
    std::lock_guard lock(pools.mutex);
    // The erase is also the check: an attempt whose slot was already released or removed is not
    // queued again. Both steps share one lock, so nobody sees the job in neither pool. No pass is
    // kicked here.
    if (pools.generation.active.erase(job.attempt_id) == 0) return false;
    ActionJob moved = job;
    moved.force_new = false;
    pools.processing.waiting.push_back(std::move(moved));
    return true;
}

std::vector<std::string> remove_action_jobs(App& app, std::string_view pet_id, std::string_view action_key) {
    auto same = [&](const ActionJob& job) { return job.pet_id == pet_id && job.action_key == action_key; };
    auto& pools = work_pools(app);
    std::lock_guard lock(pools.mutex);
    std::erase_if(pools.generation.waiting, same);
    std::erase_if(pools.processing.waiting, same);
    std::erase_if(pools.generation.active, [&](const auto& entry) { return same(entry.second); });
    // Running attempts are only listed: their slots count against the processing limit until
    // released.
    std::vector<std::string> running;
    for (const auto& [attempt, job] : pools.processing.active)
        if (same(job)) running.push_back(attempt);
    return running;
}

Result<ActionRuntime> enqueue_generation_job(RuntimeGuard& guard, const ActionRuntime& current, ActionJob job,
                                             LifecycleEvent event) {
    // A busy action gives back its current record as a success, so the caller cannot take a good
    // result as proof that its job was queued.
    if (is_working_phase(current.phase)) return current;
    App& app = guard.app();
    {
        // The pool lock must end with this block, because withdraw_waiting_job takes the same
        // non-recursive mutex further down.
        auto& pools = work_pools(app);
        std::lock_guard lock(pools.mutex);
        if (is_action_work_pending(pools.generation, job.pet_id, job.action_key) ||
            is_action_work_pending(pools.processing, job.pet_id, job.action_key))
            return current;
        auto& pool = std::holds_alternative<ev::UserQueued>(event) ? pools.generation : pools.processing;
        pool.waiting.push_back(job);
    }
    // The job is already in the queue here, but the caller's runtime guard keeps a dispatch pass,
    // which needs that guard, from draining it before the event is applied.
    auto applied = apply_lifecycle_event_locked(guard, job.pet_id, job.action_key, std::move(event));
    // An event can succeed and still leave the action with another attempt or phase, so attempt id
    // and phase are both checked before the job may stay.
    bool queued = applied && applied->attempt_id && *applied->attempt_id == job.attempt_id &&
                  (applied->phase == ActionPhase::UserQueued || applied->phase == ActionPhase::ProcessQueued);
    if (!queued) withdraw_waiting_job(app, job.attempt_id);
    return applied;
}

void kick_action_dispatch(App& app) {
    // Posting never runs the pass inside this call, so the pass takes its locks on a stack of its
    // own. The app is captured by reference and must outlive it.
    asio::post(app.runtime().executor(), [&app] { run_action_dispatch_pass(app); });
}

void run_action_dispatch_pass(App& app) {
    const auto& ports = action_lifecycle_ports(app);
    std::vector<ActionJob> generation, processing;
    {
        RuntimeGuard guard(app);
        // Read anew in each pass, so a changed account limit takes effect at the next one.
        std::size_t limit = generation_limit(ports.account->auth_snapshot());
        auto& pools = work_pools(app);
        {
            std::lock_guard lock(pools.mutex);
            generation = drain_work_pool(pools.generation, limit);
        }
        {
            std::lock_guard lock(pools.mutex);
            processing = drain_work_pool(pools.processing, kProcessingLimit);
        }
    }
    // The guard is gone by now, so a start port can take the runtime lock. The drained jobs are
    // already in the active maps, which keeps a concurrent pass from starting them again.
    auto& generation_jobs = app.port<GenerationJobs>();
    auto& processing_jobs = app.port<ProcessingJobs>();
    for (auto& job : generation) generation_jobs.start(app, std::move(job));
    for (auto& job : processing) processing_jobs.start(app, std::move(job));
}

std::string new_attempt_id() {
    return new_uuid_v4();
}

ProcessingAttempts& processing_attempts(App& app) {
    if (auto* cell = app.try_state<ProcessingAttempts>()) return *cell;
    return app.manage(std::make_unique<ProcessingAttempts>());
}

// A caller that gets false must not end the attempt, since that would clear the mark of the run
// already under way.
bool begin_processing_attempt(App& app, std::string_view attempt_id) {
    auto& cell = processing_attempts(app);
    std::lock_guard lock(cell.mutex);
    return cell.attempts.emplace(attempt_id).second;
}

void end_processing_attempt(App& app, std::string_view attempt_id) {
    auto& cell = processing_attempts(app);
    std::lock_guard lock(cell.mutex);
    if (auto it = cell.attempts.find(attempt_id); it != cell.attempts.end()) cell.attempts.erase(it);
}

// Looks at runs that have begun, not at processing slots, so it can be false while a job already
// holds a slot.
bool pipeline_worker_busy(App& app) {
    auto& cell = processing_attempts(app);
    std::lock_guard lock(cell.mutex);
    return !cell.attempts.empty();
}

void PollerWake::raise() {
    // A full channel already holds the one permit.
    (void)m_channel.try_send(asio::error_code{}, 0);
}

asio::awaitable<bool> PollerWake::wait(std::chrono::milliseconds timeout) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
    // Whichever finishes first cancels the other. Index 0 is the channel, so a timeout gives
    // false.
    auto outcome = co_await (m_channel.async_receive(asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
    co_return outcome.index() == 0;
}

asio::awaitable<void> PollerWake::wait() {
    co_await m_channel.async_receive(asio::use_awaitable);
}

PollerWake& action_poller_wake(App& app) {
    if (auto* wake = app.try_state<PollerWake>()) return *wake;
    return app.manage(std::make_unique<PollerWake>(app.runtime().executor()));
}

void wake_action_poller(App& app) {
    action_poller_wake(app).raise();
}

Result<Json> teach_queue_snapshot(App& app) {
    const auto& account = *action_lifecycle_ports(app).account;
    if (!is_admin_account(account.auth_snapshot())) return fail("queue:forbidden");
    // Held to the end, because the phases are read from the guard's map while the JSON is built;
    // the pool mutex is held only for the copying.
    RuntimeGuard guard(app);
    WorkPoolCopy generation, processing;
    {
        auto& pools = work_pools(app);
        std::lock_guard lock(pools.mutex);
        generation = snapshot_work_pool(pools.generation);
        processing = snapshot_work_pool(pools.processing);
    }
    std::size_t limit = generation_limit(account.auth_snapshot());
    auto attempt_json = [&](const ActionJob& job) {
        Json a = Json::object();
        a["attemptId"] = job.attempt_id;
        a["petId"] = job.pet_id;
        a["actionKey"] = job.action_key;
        auto it = guard.map().find({job.pet_id, job.action_key});
        // A job without a runtime record is still listed, with a null phase.
        a["phase"] = it == guard.map().end() ? Json(nullptr) : Json(std::string(phase_name(it->second.phase)));
        return a;
    };
    auto pool_json = [&](const WorkPoolCopy& pool, std::size_t pool_limit) {
        Json p = Json::object();
        p["active"] = Json::array();
        for (const auto& job : pool.active) p["active"].push_back(attempt_json(job));
        p["waiting"] = Json::array();
        for (const auto& job : pool.waiting) p["waiting"].push_back(attempt_json(job));
        p["concurrencyLimit"] = pool_limit;
        return p;
    };
    Json out = Json::object();
    out["generation"] = pool_json(generation, limit);
    out["processing"] = pool_json(processing, kProcessingLimit);
    out["pipelineWorkerBusy"] = pipeline_worker_busy(app);
    return out;
}

}  // namespace tovalin
