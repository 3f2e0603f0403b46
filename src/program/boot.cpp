/*
 * Runs the start-up sequence once, as a coroutine on the application's runtime. An atomic phase
 * goes from idle to loading to ready and keeps a second start from spawning another pipeline. The
 * pipeline loads cached data, the saved token and the stored pet, does the network step, waits out
 * a minimum duration, shows the window, and at last stores and emits a snapshot of the results.
 * Failures on the way are recorded or logged, and the snapshot is still sent.
 */
#include "program/boot.hpp"

#include <fmt/format.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "app/app.hpp"
#include "auth/session.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/utf8.hpp"
#include "pet_library/library_items.hpp"
#include "pet_library/library_state.hpp"
#include "pet_library/table_sync.hpp"
#include "pet_runtime/selection.hpp"
#include "preferences/preferences.hpp"
#include "program/startup_snapshot.hpp"
#include "window/control_panel_navigation.hpp"

namespace tovalin {

namespace {

constexpr auto kLoading = static_cast<std::uint8_t>(BootPhase::loading);
constexpr auto kReady = static_cast<std::uint8_t>(BootPhase::ready);

// Fills empty slots with the real clock and timer, so a caller can supply its own time source. It
// must run before the pipeline first calls either one.
void complete_options(BootOptions& options) {
    if (!options.clock) options.clock = [] { return std::chrono::steady_clock::now(); };
    if (!options.sleep)
        options.sleep = [](std::chrono::milliseconds wait) -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor, wait);
            co_await timer.async_wait(asio::use_awaitable);
        };
}

// Step 4: the stored pet, applied on the main thread; its outcome is not looked at.
void apply_stored_selection(App& app) {
    auto prefs = load_preferences_snapshot(app);
    // Without readable preferences, or with a blank pet id, no selection is applied and the boot
    // goes on.
    if (!prefs) return;
    if (trim_unicode_whitespace(prefs->active_pet_id).empty()) return;
    (void)app.run_on_main([&app] { return apply_pet_selection_locked(app); });
}

}  // namespace

// Returns what is left of the minimum boot time. With a floor of 1000 ms, 300 ms elapsed gives 700
// and 1200 ms gives 0. The cast drops fractions, so 999.9 ms counts as 999 and leaves 1. A clock
// that ran backwards gives the full floor.
std::chrono::milliseconds boot_floor_wait(std::chrono::steady_clock::duration elapsed,
                                          std::chrono::milliseconds floor) {
    if (elapsed < std::chrono::steady_clock::duration::zero()) return floor;
    auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
    return passed >= floor ? std::chrono::milliseconds(0) : floor - passed;
}

void start_boot_once(App& app, BootOptions options) {
    std::uint8_t expected = static_cast<std::uint8_t>(BootPhase::idle);
    // The exchange lets exactly one caller move the phase from idle to loading. When it fails, it
    // writes the phase it found into expected, which is what the log choice below reads.
    if (!startup_state(app).phase().compare_exchange_strong(expected, kLoading)) {
        boot_log(expected == kLoading ? "start_boot_once skipped (loading)"
                 : expected == kReady ? "start_boot_once skipped (ready)"
                                      : "start_boot_once skipped (unknown phase)");
        return;
    }
    boot_log("start_boot_once spawning pipeline");
    // The options are moved into the coroutine's own parameter, but app is held by reference and
    // must outlive the pipeline.
    app.runtime().spawn(run_boot_pipeline(app, std::move(options)));
}

// Shows the window and marks the boot ready. The phase changes only after the window was shown; on
// failure it is left as it was and the error goes to the caller.
asio::awaitable<Status> present_main_ui(App& app) {
    auto& phase = startup_state(app).phase();
    if (phase.load() == kReady) {
        boot_log("present_main_ui skipped (already ready)");
        co_return Status{};
    }
    boot_log("present_main_ui show settings window");
    // The window work runs on the main thread; the wait for it stays off the task's workers.
    auto shown = co_await app.runtime().blocking([&app] { return reopen_control_panel_window(app); });
    if (!shown) co_return shown;
    phase.store(kReady);
    co_return Status{};
}

asio::awaitable<void> run_boot_pipeline(App& app, BootOptions options) {
    complete_options(options);
    // The floor is measured from here, so the disk and network steps count towards it.
    auto start = options.clock();
    boot_log("boot pipeline begin");

    bool hydrated = load_public_pet_list_caches(app);
    boot_log(fmt::format("boot hydrate public disk hydrated={}", hydrated));

    auto& auth = auth_controller(app);
    co_await app.runtime().blocking([&app, &auth] {
        load_saved_bearer_token(app, auth);
        return true;
    });

    co_await app.runtime().blocking([&app] {
        apply_stored_selection(app);
        return true;
    });

    boot_log("boot startup network begin");
    StartupNetworkOutcome network = co_await run_startup_network(app, options.network);
    boot_log("boot startup network finished");

    // A failed fetch still counts as ready when the cache holds pets.
    bool library_ready = network.pet_list_ok || !desktop_pet_list_from_cache(app).empty();
    if (debug_logging_enabled())
        debug_log("[tovalin] ", fmt::format("boot network pet_list_loaded={} pet_list_error={} session_status={} "
                                            "credits_prefetched={} tasks={}",
                                            library_ready, network.pet_list_error.value_or("None"),
                                            startup_session_status_debug(network.session_status),
                                            network.credits_prefetched, network.tasks.size()));

    auto wait = boot_floor_wait(options.clock() - start, options.floor);
    if (wait.count() > 0) co_await options.sleep(wait);

    std::vector<PetLibraryItem> pets =
        library_ready ? hydrate_pet_library(app, hydrated) : desktop_pet_list_from_cache(app);

    auto presented = co_await present_main_ui(app);
    bool ready = presented.has_value();
    if (!presented) {
        debug_log("[tovalin] ", "present main ui failed: " + presented.error());
        // Another call of present_main_ui may have reached ready in the meantime, so the phase is
        // asked before the snapshot reports a failure.
        ready = startup_state(app).phase_is_ready();
    }

    StartupSnapshot snapshot;
    snapshot.ready = ready;
    snapshot.pets = std::move(pets);
    snapshot.session_status = network.session_status;
    snapshot.pet_list_ok = network.pet_list_ok;
    snapshot.pet_list_error = network.pet_list_error;
    snapshot.credits_prefetched = network.credits_prefetched;
    snapshot.network_tasks = std::move(network.tasks);
    // The payload is written before the snapshot is moved away, and the snapshot is stored before
    // the event goes out, so a listener that turns to the stored state finds it filled.
    Json payload = write_startup_snapshot_json(snapshot);
    startup_state(app).store(std::move(snapshot));
    app.emit(kStartupReadyEvent, payload);
    boot_log("boot pipeline ready");
}

}  // namespace tovalin
