#pragma once
// The set-up hook: registers the managed states, creates the windows and starts the
// background work, in a fixed order.
#include "core/result.hpp"

namespace tovalin {

class App;

Status setup_app(App& app);
void on_reopen_request(App& app);
// Crash reporting runs only when SENTRY_DSN is set.
void start_crash_reporting_from_env();

}  // namespace tovalin
