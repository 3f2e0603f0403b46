#pragma once
// The start-up snapshot: what the boot pipeline found (the pet library, the account state, the
// network stage's reports), stored once under "startup snapshot lock" and then only replaced,
// with the boot phase it is read against. The pages get it through "startup-ready" and
// get_pet_library_snapshot.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "pet_library/library_items.hpp"

namespace tovalin {

class App;

inline constexpr std::string_view kStartupReadyEvent = "startup-ready";

enum class StartupSessionStatus : std::uint8_t { signed_out, signed_in, offline_pending, error };
// "signedOut", "signedIn", "offlinePending", "error"
std::string_view startup_session_status_json(StartupSessionStatus status);
// "SignedOut", "SignedIn", "OfflinePending", "Error" (debug lines)
std::string_view startup_session_status_debug(StartupSessionStatus status);

struct StartupNetworkTask {
    std::string id;  // "session" or "startup-wall-clock"
    bool ok = false;
    std::optional<bool> timed_out;
    std::optional<std::string> error;
    bool operator==(const StartupNetworkTask&) const = default;
};

struct StartupSnapshot {
    bool ready = false;
    std::vector<PetLibraryItem> pets;
    StartupSessionStatus session_status = StartupSessionStatus::signed_out;
    bool pet_list_ok = false;
    std::optional<std::string> pet_list_error;
    bool credits_prefetched = false;
    std::vector<StartupNetworkTask> network_tasks;
    bool operator==(const StartupSnapshot&) const = default;
};

// The reports as a JSON array; `timedOut` and `error` are left out when unset.
Json write_startup_network_task_json(const std::vector<StartupNetworkTask>& tasks);
// The snapshot as a JSON object, members in the record's order (`petListError` always present).
Json write_startup_snapshot_json(const StartupSnapshot& snapshot);

// The process's boot phase and its stored snapshot (one App per process).
enum class BootPhase : std::uint8_t { idle = 0, loading = 1, ready = 2 };

class StartupState {
public:
    std::atomic<std::uint8_t>& phase() { return m_phase; }
    bool phase_is_ready() const { return m_phase.load() == static_cast<std::uint8_t>(BootPhase::ready); }

    void store(StartupSnapshot snapshot);
    std::optional<StartupSnapshot> stored() const;
    // Replaces the stored snapshot's pets (and petListOk), or stores a first snapshot.
    void replace_pets(const std::vector<PetLibraryItem>& items);

private:
    std::atomic<std::uint8_t> m_phase{0};
    mutable std::mutex m_lock;  // "startup snapshot lock": held for a copy only
    std::optional<StartupSnapshot> m_snapshot;
};

// Registered on first use.
StartupState& startup_state(App& app);

// After every library refresh: the stored snapshot's pets and petListOk follow the new list.
void update_startup_snapshot_pets(App& app, const std::vector<PetLibraryItem>& items);
// The stored snapshot, or (before the boot stored one) a signed-out snapshot of the cached lists.
StartupSnapshot get_pet_library_snapshot(App& app);

}  // namespace tovalin
