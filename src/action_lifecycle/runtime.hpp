#pragma once
// The action runtime: one `ActionRuntime` per (pet, action) in `RuntimeStates`, behind one lock;
// loading records from `pet_action` rows; applying lifecycle events with persistence; the reset
// of a local action. The runtime lock is the outermost lock of the subsystem.
//
// Nothing reaches the pages, the dispatcher or the poller while a lock is held: under the lock a
// change only records its effects in its RuntimeGuard. On release the events join one
// first-in first-out outbox that only the main thread sends from (inline there, else posted),
// so the pages receive every action's changes in the order they were made.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "action_lifecycle/records.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tovalin {

class App;

using RuntimeMap = std::map<std::pair<std::string, std::string>, ActionRuntime>;

class RuntimeStates {
public:
    RuntimeStates() = default;
    RuntimeStates(const RuntimeStates&) = delete;
    RuntimeStates& operator=(const RuntimeStates&) = delete;

private:
    friend class RuntimeGuard;
    std::mutex m_mutex;
    RuntimeMap m_map;
};

// The registered RuntimeStates; looking it up before set-up registered it is a broken invariant.
RuntimeStates& runtime_states(App& app);

// The held runtime lock and the effects of the changes made under it.
class RuntimeGuard {
public:
    explicit RuntimeGuard(App& app);
    ~RuntimeGuard();
    RuntimeGuard(const RuntimeGuard&) = delete;
    RuntimeGuard& operator=(const RuntimeGuard&) = delete;

    App& app() const { return m_app; }
    RuntimeMap& map();

    // Effects, carried out in this order once the lock is released: the events (in the order
    // they were recorded), the poller wake-up, the dispatch kick.
    void emit_state_changed(const ActionRuntime& record);
    void emit_clip_ready(std::string_view pet_id, std::string_view action_key);
    void wake_poller() { m_wake = true; }
    void kick_dispatch() { m_kick = true; }

    // Releases the lock and carries out the effects; the destructor does it otherwise.
    void release();

    struct Pending;  // one event waiting for the release

private:
    App& m_app;
    RuntimeStates& m_states;
    std::unique_lock<std::mutex> m_lock;
    std::vector<Pending> m_events;
    bool m_wake = false;
    bool m_kick = false;
    int m_uncaught = 0;
};

// Sends the outbox's events in order; main thread only.
void flush_action_outbox(App& app);

// `pet_action` row to record: a non-blank task id gives an idle cloud record with five pending
// steps; otherwise a valid playable path gives ready at 100; otherwise idle.
struct PetActionRow {
    std::string pet_id;
    std::string action_key;
    std::optional<std::string> raw_url;
    std::optional<std::string> playable_path;
    std::optional<std::string> task_id;
};
ActionRuntime action_runtime_from_row(const PetActionRow& row);

// Adds the records of one pet's rows (all pets when absent) that the map does not hold yet.
Status load_pet_action_rows(App& app, RuntimeMap& map, std::optional<std::string_view> pet_id);

// A copy of the record; the fresh record (not stored) when there is none after loading.
Result<ActionRuntime> get_action_runtime(App& app, std::string_view pet_id, std::string_view action_key);

// Applies one event: transition, pipeline, persistence, store, then the effects. A refused or
// no-op event gives the unchanged record as success; only load and persistence failures are
// errors, and then nothing has changed.
Result<ActionRuntime> apply_lifecycle_event(App& app, std::string_view pet_id, std::string_view action_key,
                                            LifecycleEvent event);
Result<ActionRuntime> apply_lifecycle_event_locked(RuntimeGuard& guard, std::string_view pet_id,
                                                   std::string_view action_key, LifecycleEvent event);

// The records of one pet (trimmed id), loaded afresh from its rows, in action-key order.
Result<Json> list_action_states(App& app, std::string_view pet_id);

// Returns the action to a clean idle state: record, row, pools, clip files and cached sources.
Status reset_local_pet_action(App& app, std::string_view pet_id, std::string_view clip_key);

// Attempts a reset withdrew: a clip install for one of them must not put its clip in place, and
// a start of one is ignored. Read and written only while holding the clip install lock.
bool is_attempt_withdrawn(App& app, std::string_view attempt_id);

}  // namespace tovalin
