#pragma once
// The steps of the set-up hook that other subsystems carry out, called in the hook's order.
// Provided in src/program/wiring.cpp by their owners.

namespace tovalin {

// Application updates: registers AppUpdater and empties the update package cache.
class UpdaterSetup {
public:
    virtual ~UpdaterSetup() = default;
    virtual void register_updater() = 0;
};

// The action runtime, in this order: its managed state, the records of the stored rows, the
// poller, the cloud tasks still pending (only records the runtime accepts as resumable, so
// finished cloud work is never redone), and one dispatch pass.
class ActionRuntimeSetup {
public:
    virtual ~ActionRuntimeSetup() = default;
    virtual void register_runtime_states() = 0;
    virtual void restore_action_runtime() = 0;
    virtual void start_action_poller() = 0;
    virtual void resume_cloud_tasks() = 0;
    virtual void kick_action_dispatch() = 0;
};

}  // namespace tovalin
