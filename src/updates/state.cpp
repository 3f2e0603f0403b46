/*
 * Builds the update state, turns it into JSON and publishes it through the managed AppUpdater.
 * register_app_updater has to run before the functions that look the updater up.
 */
#include "updates/state.hpp"

#include "app/app.hpp"
#include "app/config.hpp"

namespace tovalin {

Json app_update_state_json(const AppUpdateState& s) {
    Json out = Json::object();
    out["status"] = s.status;
    out["currentVersion"] = s.current_version;
    out["version"] = opt_json(s.version);
    out["releaseNotes"] = opt_json(s.release_notes);
    out["publishedAt"] = opt_json(s.published_at);
    out["downloadedBytes"] = s.downloaded_bytes;
    out["totalBytes"] = opt_json(s.total_bytes);
    out["error"] = opt_json(s.error);
    out["updateRequired"] = s.update_required;
    out["minimumSupportedVersion"] = opt_json(s.minimum_supported_version);
    out["devSimulation"] = false;
    out["devSimulationComplete"] = false;
    return out;
}

AppUpdateState idle_app_update_state(const App& app) {
    AppUpdateState state;
    state.current_version = app.context().package.version;
    return state;
}

AppUpdater& app_updater(const App& app) {
    return app.state<AppUpdater>();
}

AppUpdateState app_update_state_snapshot(const App& app) {
    return app_updater(app).snapshot();
}

void publish_app_update_state(const App& app, AppUpdateState state) {
    auto& updater = app_updater(app);
    // The gate only ever rises here: once it is set, a state that arrives with update_required
    // false is stored and emitted with true.
    if (updater.update_required.load()) state.update_required = true;
    if (state.update_required) updater.update_required.store(true);
    // A copy is stored, so the event below carries the same state, gate included, without reading
    // it back under the lock.
    updater.store(state);
    app.emit(kAppUpdateStateEvent, app_update_state_json(state));
}

Result<std::filesystem::path> updates_dir(const App& app) {
    auto cache = app.cache_dir();
    if (!cache) return fail("no cache directory");
    auto dir = *cache / "updates";
    std::error_code ec;
    // A directory that already exists is not an error here.
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("cannot create {}: {}", dir.string(), ec.message());
    return dir;
}

AppUpdater& register_app_updater(App& app) {
    auto& updater = app.manage(std::make_unique<AppUpdater>(idle_app_update_state(app)));
    // Without a usable directory the emptying is skipped, but the updater stays registered.
    if (auto dir = updates_dir(app)) {
        std::error_code ec;
        // remove_all deletes the directory itself as well, so it is created again.
        std::filesystem::remove_all(*dir, ec);
        std::filesystem::create_directories(*dir, ec);
    }
    return updater;
}

}  // namespace tovalin
