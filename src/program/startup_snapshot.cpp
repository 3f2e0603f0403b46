/*
 * Holds the start-up snapshot behind a mutex and turns it into JSON for the pages. Readers receive
 * copies, so they work on their snapshot without the lock. A library refresh changes only the pet
 * fields of what is stored, or creates a first snapshot if there is none. Until one is stored, a
 * request is answered with a temporary snapshot built from the cached lists.
 */
#include "program/startup_snapshot.hpp"

#include <memory>

#include "app/app.hpp"

namespace tovalin {

std::string_view startup_session_status_json(StartupSessionStatus status) {
    switch (status) {
        case StartupSessionStatus::signed_in:
            return "signedIn";
        case StartupSessionStatus::offline_pending:
            return "offlinePending";
        case StartupSessionStatus::error:
            return "error";
        case StartupSessionStatus::signed_out:
            break;
    }
    // signed_out breaks out of the switch to get here, so a value outside the enumerators would
    // also read as signed out.
    return "signedOut";
}

std::string_view startup_session_status_debug(StartupSessionStatus status) {
    switch (status) {
        case StartupSessionStatus::signed_in:
            return "SignedIn";
        case StartupSessionStatus::offline_pending:
            return "OfflinePending";
        case StartupSessionStatus::error:
            return "Error";
        case StartupSessionStatus::signed_out:
            break;
    }
    return "SignedOut";
}

// A finished session check gives {"id":"session","ok":true}; one cut off by its limit also carries
// timedOut and the error text. Order follows the input, and no tasks give an empty array.
Json write_startup_network_task_json(const std::vector<StartupNetworkTask>& tasks) {
    Json out = Json::array();
    for (const auto& task : tasks) {
        Json item = Json::object();
        item["id"] = task.id;
        item["ok"] = task.ok;
        if (task.timed_out) item["timedOut"] = *task.timed_out;
        if (task.error) item["error"] = *task.error;
        out.push_back(std::move(item));
    }
    return out;
}

Json write_startup_snapshot_json(const StartupSnapshot& snapshot) {
    Json out = Json::object();
    out["ready"] = snapshot.ready;
    out["pets"] = pet_library_items_json(snapshot.pets);
    out["sessionStatus"] = startup_session_status_json(snapshot.session_status);
    out["petListOk"] = snapshot.pet_list_ok;
    out["petListError"] = opt_json(snapshot.pet_list_error);
    out["creditsPrefetched"] = snapshot.credits_prefetched;
    out["networkTasks"] = write_startup_network_task_json(snapshot.network_tasks);
    return out;
}

// The parameter is taken by value, so a caller's copy is made before the lock and only the move
// happens under it.
void StartupState::store(StartupSnapshot snapshot) {
    std::lock_guard lock(m_lock);
    m_snapshot = std::move(snapshot);
}

std::optional<StartupSnapshot> StartupState::stored() const {
    std::lock_guard lock(m_lock);
    return m_snapshot;
}

void StartupState::replace_pets(const std::vector<PetLibraryItem>& items) {
    // Read before the lock: the phase is its own atomic.
    bool ready = phase_is_ready();
    std::lock_guard lock(m_lock);
    // A refresh can come before the boot has stored anything; the fresh snapshot then reports
    // signed out, with no network tasks.
    if (!m_snapshot) {
        StartupSnapshot fresh;
        fresh.ready = ready;
        m_snapshot = std::move(fresh);
    }
    // The session status and the network reports keep their stored values.
    m_snapshot->pets = items;
    m_snapshot->pet_list_ok = !items.empty();
}

StartupState& startup_state(App& app) {
    if (auto* state = app.try_state<StartupState>()) return *state;
    return app.manage(std::make_unique<StartupState>());
}

void update_startup_snapshot_pets(App& app, const std::vector<PetLibraryItem>& items) {
    startup_state(app).replace_pets(items);
}

StartupSnapshot get_pet_library_snapshot(App& app) {
    if (auto stored = startup_state(app).stored()) return std::move(*stored);
    // Built after the lock is released.
    StartupSnapshot snapshot;
    // This result is not stored, so the next call builds it again; ready stays false in it.
    snapshot.pets = desktop_pet_list_from_cache(app);
    snapshot.pet_list_ok = !snapshot.pets.empty();
    return snapshot;
}

}  // namespace tovalin
