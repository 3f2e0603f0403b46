#pragma once
// The update state: the record every update command replies with and "app-update-state"
// carries, the managed AppUpdater that holds the last published one and the update gate, and
// the updates directory under the cache directory.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tovalin {

class App;

inline constexpr std::string_view kAppUpdateStateEvent = "app-update-state";

struct AppUpdateState {
    std::string status = "idle";
    std::string current_version;
    std::optional<std::string> version;
    std::optional<std::string> release_notes;
    std::optional<std::string> published_at;
    std::uint64_t downloaded_bytes = 0;
    std::optional<std::uint64_t> total_bytes;
    std::optional<std::string> error;
    bool update_required = false;
    std::optional<std::string> minimum_supported_version;

    bool operator==(const AppUpdateState&) const = default;
};

// The twelve keys in their fixed order; the two simulation flags are always false.
Json app_update_state_json(const AppUpdateState& state);

class AppUpdater {
public:
    explicit AppUpdater(AppUpdateState initial) : m_state(std::move(initial)) {}

    std::atomic<bool> update_required{false};
    std::atomic<bool> operation_in_progress{false};
    std::atomic<bool> check_in_progress{false};

    AppUpdateState snapshot() const {
        std::lock_guard lock(m_mutex);
        return m_state;
    }
    void store(AppUpdateState state) {
        std::lock_guard lock(m_mutex);
        m_state = std::move(state);
    }

private:
    mutable std::mutex m_mutex;  // "update state lock": only to copy or replace the state
    AppUpdateState m_state;
};

// Lowers a flag raised by compare-and-swap, however the holder ends.
class FlagGuard {
public:
    explicit FlagGuard(std::atomic<bool>& flag) : m_flag(flag) {}
    ~FlagGuard() { m_flag.store(false); }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    std::atomic<bool>& m_flag;
};

// The running version comes from the application's package information.
AppUpdateState idle_app_update_state(const App& app);
AppUpdater& app_updater(const App& app);
AppUpdateState app_update_state_snapshot(const App& app);
// The gate is applied both ways (a set gate marks the state; a state marking it sets the
// gate), the state stored, then the event emitted outside the lock.
void publish_app_update_state(const App& app, AppUpdateState state);

// `updates` under the cache directory, created with its parents.
Result<std::filesystem::path> updates_dir(const App& app);

// Registers AppUpdater and starts from an empty updates directory (failures ignored).
AppUpdater& register_app_updater(App& app);

}  // namespace tovalin
