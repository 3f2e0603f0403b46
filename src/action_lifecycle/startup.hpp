#pragma once
// The action runtime's part of start-up: the records of the stored rows, and the cloud tasks an
// earlier run left pending, taken up again without any user action.
namespace tovalin {

class App;

// Loads every pet's `pet_action` rows into the runtime; a failure is a debug line only.
void restore_action_runtime(App& app);
// Every record that still names a cloud task and is at rest gets a fresh attempt in the
// generation pool and is queued for the poller; finished work carries no task id and is never
// redone. Rejections free the slot again and are debug lines only.
void resume_pending_cloud_tasks(App& app);

}  // namespace tovalin
