/*
 * Keeps one mutex per App in the application's managed state: the first call creates it, later
 * calls find the same one.
 */
#include "local_clips/install_lock.hpp"

#include <memory>

#include "app/app.hpp"

namespace tovalin {

namespace {
struct ClipInstallLock {
    std::mutex mutex;
};
}  // namespace

std::mutex& clip_install_lock(App& app) {
    if (auto* cell = app.try_state<ClipInstallLock>()) return cell->mutex;
    return app.manage(std::make_unique<ClipInstallLock>()).mutex;
}

}  // namespace tovalin
