/*
 * Fills the runtime map from the stored rows and puts cloud tasks that are still named there back
 * to work. Both functions hold the runtime lock throughout, and resuming loads the rows itself, so
 * it does not depend on the restore having succeeded. Each resumed task first takes a generation
 * slot and then goes through the ordinary lifecycle event.
 */
#include "action_lifecycle/startup.hpp"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "action_lifecycle/dispatch.hpp"
#include "action_lifecycle/runtime.hpp"
#include "core/log.hpp"

namespace tovalin {

namespace {

constexpr std::string_view kActionPrefix = "[tovalin-action] ";

void restore_failed(std::string_view error) {
    debug_log(kActionPrefix, fmt::format("restore failed: {}", error));
}

}  // namespace

void restore_action_runtime(App& app) {
    RuntimeGuard guard(app);
    if (auto loaded = load_pet_action_rows(app, guard.map(), std::nullopt); !loaded) restore_failed(loaded.error());
}

void resume_pending_cloud_tasks(App& app) {
    RuntimeGuard guard(app);
    if (!load_pet_action_rows(app, guard.map(), std::nullopt)) return;
    struct Pending {
        std::string pet_id, action_key, task_id;
    };
    // Candidates are copied out first, because applying events below works on the same map through
    // the guard.
    std::vector<Pending> pending;
    for (const auto& [key, record] : guard.map())
        if (record.task_id && !is_working_phase(record.phase))
            pending.push_back({key.first, key.second, *record.task_id});

    for (const auto& p : pending) {
        std::string attempt = new_attempt_id();
        {
            // The pool lock is taken inside the runtime lock and dropped before the event is
            // applied. An action that already has work in either pool is skipped, which avoids a
            // second attempt for it.
            auto& pools = work_pools(app);
            std::lock_guard pool_lock(pools.mutex);
            if (is_action_work_pending(pools.generation, p.pet_id, p.action_key) ||
                is_action_work_pending(pools.processing, p.pet_id, p.action_key))
                continue;
            work_pool_insert_active(pools.generation, attempt, ActionJob{p.pet_id, p.action_key, attempt});
        }
        auto applied =
            apply_lifecycle_event_locked(guard, p.pet_id, p.action_key, ev::ResumeCloudTask{attempt, p.task_id});
        // A refused event leaves the record as it was: no attempt of ours on it.
        bool accepted = applied && applied->attempt_id == attempt && applied->phase == ActionPhase::Queued;
        // Success alone proves nothing, since a refusal also returns a record. Without this
        // release the slot would stay taken by an attempt that no record carries.
        if (!accepted) {
            (void)release_generation_slot(app, attempt);
            restore_failed(applied ? "the action runtime refused to resume the cloud task" : applied.error());
            continue;
        }
        guard.wake_poller();
    }
}

}  // namespace tovalin
