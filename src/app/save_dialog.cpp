/*
 * Creates the save dialog on demand and turns its callback into a blocking answer for a worker
 * thread.
 */
#include "app/save_dialog.hpp"

#include <future>
#include <memory>

#include "app/app.hpp"
#include "core/try.hpp"

namespace tovalin {

platform::SaveDialog& save_dialog(App& app) {
    if (auto* existing = app.try_state<platform::SaveDialog>()) return *existing;
    return app.manage<platform::SaveDialog>(platform::make_gtk_save_dialog());
}

platform::SaveDialogAnswer ask_save_path(App& app, const platform::SaveRequest& request) {
    // Shared because the dialog's callback outlives the main-thread lambda. `request` can go by
    // reference, since this thread waits in get() until the answer arrives.
    auto answer = std::make_shared<std::promise<platform::SaveDialogAnswer>>();
    auto future = answer->get_future();
    TRY(app.run_on_main([&app, &request, answer] {
        save_dialog(app).ask_path(request, [answer](platform::SaveDialogAnswer a) { answer->set_value(std::move(a)); });
    }));
    return future.get();
}

}  // namespace tovalin
