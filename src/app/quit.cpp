/*
 * Asks the pages to leave by an event, then ends the application through exit_app, either at once
 * or from a timer on the runtime's io context.
 */
#include "app/quit.hpp"

#include <asio/steady_timer.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"

namespace tovalin {

Status emit_pet_exit_request(App& app) {
    DebugLog::session.write("[native] pet-exit-request");
    app.emit("pet-exit-request", Json(nullptr));
    return {};
}

Status request_app_quit(App& app, std::chrono::milliseconds grace) {
    auto emitted = emit_pet_exit_request(app);
    // Quitting must not hang on a page that is missing or does not answer.
    if (!app.windows().exists("pet")) {
        exit_app(app);
        return emitted;
    }
    auto timer = std::make_shared<asio::steady_timer>(app.runtime().io(), grace);
    // A cancelled wait arrives with an error code and does not exit. The handler refers to `app`,
    // which must outlive the timer.
    timer->async_wait([&app, timer](const std::error_code& ec) {
        if (!ec) exit_app(app);
    });
    return emitted;
}

void exit_app(App& app) {
    if (app.shell().loop_ended()) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    app.shell().exit(0);
}

}  // namespace tovalin
