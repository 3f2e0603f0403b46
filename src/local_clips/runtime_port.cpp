#include "local_clips/runtime_port.hpp"

#include "app/app.hpp"

namespace tovalin {

namespace {
struct ClipRuntimeHook {
    std::shared_ptr<ClipRuntimePort> port;
};
}  // namespace

void provide_clip_runtime_port(App& app, std::shared_ptr<ClipRuntimePort> port) {
    app.manage(std::make_unique<ClipRuntimeHook>(ClipRuntimeHook{std::move(port)}));
}

ClipRuntimePort& clip_runtime_port(App& app) {
    if (auto* hook = app.try_state<ClipRuntimeHook>(); hook && hook->port) return *hook->port;
    static NullClipRuntimePort null_port;
    return null_port;
}

}  // namespace tovalin
