#pragma once
// The application's save dialog: the desktop's own, made on first use unless a test put its
// own in place before, and the one way a worker asks it for a path.
#include "platform/save_dialog.hpp"

namespace tovalin {

class App;

platform::SaveDialog& save_dialog(App& app);

// Blocking-pool thread: shows `request` on the main thread and waits for the user's answer.
platform::SaveDialogAnswer ask_save_path(App& app, const platform::SaveRequest& request);

}  // namespace tovalin
