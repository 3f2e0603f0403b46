/*
 * Counts running media jobs against a block flag, and holds the process groups of their tools.
 * Both cells live in the App's managed state and are created on first use. An admitted job carries
 * a guard that takes its unit off the count again, whichever way the job ends.
 */
#include "local_clips/media_jobs.hpp"

#include <memory>

#include "app/app.hpp"

namespace tovalin {

MediaJobGate& media_job_gate(App& app) {
    if (auto* gate = app.try_state<MediaJobGate>()) return *gate;
    return app.manage(std::make_unique<MediaJobGate>());
}

namespace {
struct MediaChildGroups {
    ChildGroups groups;
};
}  // namespace

ChildGroups& media_child_groups(App& app) {
    if (auto* cell = app.try_state<MediaChildGroups>()) return cell->groups;
    return app.manage(std::make_unique<MediaChildGroups>()).groups;
}

void end_media_tools(App& app) {
    // Looks the cell up without creating it: if nobody ever asked for the groups, there is nothing
    // to end.
    if (auto* cell = app.try_state<MediaChildGroups>()) cell->groups.kill_all();
}

MediaJobGuard& MediaJobGuard::operator=(MediaJobGuard&& other) noexcept {
    if (this != &other) {
        // The unit already held goes back first; overwriting the pointer would leave that job
        // counted for good.
        release();
        m_gate = std::exchange(other.m_gate, nullptr);
    }
    return *this;
}

void MediaJobGuard::release() {
    // Emptying the pointer before subtracting makes a second call harmless, so one job never
    // subtracts twice.
    if (auto* gate = std::exchange(m_gate, nullptr)) gate->active.fetch_sub(1, std::memory_order_seq_cst);
}

Result<MediaJobGuard> try_begin_media_job(MediaJobGate& gate) {
    if (gate.blocked.load(std::memory_order_seq_cst)) return fail(std::string(kMediaJobsBlockedText));
    gate.active.fetch_add(1, std::memory_order_seq_cst);
    // The install may have set the flag after the first look and read the count before this
    // job was in it: back out.
    if (gate.blocked.load(std::memory_order_seq_cst)) {
        // No guard exists yet on this path, so the unit is taken back by hand.
        gate.active.fetch_sub(1, std::memory_order_seq_cst);
        return fail(std::string(kMediaJobsBlockedText));
    }
    return MediaJobGuard(gate);
}

Result<MediaJobGuard> try_begin_media_job(App& app) {
    return try_begin_media_job(media_job_gate(app));
}

void block_media_jobs(MediaJobGate& gate) {
    gate.blocked.store(true, std::memory_order_seq_cst);
}

std::uint64_t active_media_jobs(const MediaJobGate& gate) {
    return gate.active.load(std::memory_order_seq_cst);
}

void unblock_media_jobs(MediaJobGate& gate) {
    gate.blocked.store(false, std::memory_order_seq_cst);
}

}  // namespace tovalin
