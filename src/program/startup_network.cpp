/*
 * Loads the saved sign-in token and, when there is one, races the session check against two
 * deadlines. The check runs as its own coroutine and signals its end through a shared object,
 * while the stage sleeps until that signal or the earlier deadline. Each wake-up is turned into
 * one decision, which writes the task report. The account status is read last, so it reflects
 * whatever the check or its abandonment left behind.
 */
#include "program/startup_network.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <memory>

#include "app/app.hpp"
#include "auth/account_api.hpp"
#include "auth/session.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "pet_library/library_items.hpp"
#include "pet_library/library_state.hpp"

namespace tovalin {

namespace {

using Clock = std::chrono::steady_clock;

StartupSessionStatus session_status_of(const AuthSnapshot& snapshot) {
    switch (snapshot.status) {
        case AuthSnapshot::Status::signed_in:
            return StartupSessionStatus::signed_in;
        case AuthSnapshot::Status::offline_pending_verification:
            return StartupSessionStatus::offline_pending;
        case AuthSnapshot::Status::error:
            return StartupSessionStatus::error;
        // A sign-in still under way counts as signed out, since the snapshot has no state of its
        // own for it.
        case AuthSnapshot::Status::signed_out:
        case AuthSnapshot::Status::signing_in:
            break;
    }
    return StartupSessionStatus::signed_out;
}

// The end of the session check, as a wake-up the stage can wait for beside its timer.
struct CheckDone {
    // Room for one message lets the check signal its end even when the stage is not receiving at
    // that moment.
    explicit CheckDone(const asio::any_io_executor& executor) : channel(executor, 1) {}
    std::atomic<bool> finished{false};
    asio::experimental::concurrent_channel<void(asio::error_code, int)> channel;
};

}  // namespace

// For example, (false, false, true) gives wall_clock_exceeded, while (true, true, true) gives
// session_finished.
StartupNetworkWake startup_network_wake(bool session_finished, bool session_limit_passed, bool wall_clock_passed) {
    if (session_finished) return StartupNetworkWake::session_finished;
    if (session_limit_passed) return StartupNetworkWake::session_timed_out;
    if (wall_clock_passed) return StartupNetworkWake::wall_clock_exceeded;
    return StartupNetworkWake::waiting;
}

std::string bound_seconds_text(std::chrono::milliseconds bound) {
    // Whole seconds are printed as an integer: 10000 ms gives "10", while 1500 ms falls through to
    // the division and gives "1.5".
    if (bound.count() % 1000 == 0) return fmt::format("{}", bound.count() / 1000);
    return fmt::format("{}", static_cast<double>(bound.count()) / 1000.0);
}

asio::awaitable<StartupNetworkOutcome> run_startup_network(App& app, StartupNetworkBounds bounds) {
    using namespace asio::experimental::awaitable_operators;
    auto& auth = auth_controller(app);
    // The keychain may block (its own limit bounds it): on the blocking pool.
    co_await app.runtime().blocking([&app, &auth] {
        load_saved_bearer_token(app, auth);
        return true;
    });

    StartupNetworkOutcome outcome;
    // Must follow the load above, which is what makes a saved token visible here.
    if (auth.current_bearer_token()) {
        auto executor = co_await asio::this_coro::executor;
        auto wall_deadline = Clock::now() + bounds.wall_clock;
        auto session_deadline = Clock::now() + bounds.session_limit;
        auto check = std::make_shared<StartupSessionCheck>();
        // Shared with the completion handler, because the stage can return while the check is
        // still running.
        auto done = std::make_shared<CheckDone>(executor);
        asio::co_spawn(executor, verify_startup_session(app, check), [done](std::exception_ptr) {
            // Set before the send, so that a stage woken by the message already reads true. A
            // check that ends with an exception arrives here too.
            done->finished = true;
            (void)done->channel.try_send(asio::error_code{}, 0);
        });

        asio::steady_timer timer(executor);
        for (;;) {
            // A check that has already ended needs no wait; the decision below is then immediate.
            if (!done->finished) {
                // With a 200 ms session limit and a 10 s wall clock the timer fires at 200 ms, and
                // the report says "timed out after 0.2s".
                timer.expires_at(std::min(wall_deadline, session_deadline));
                (void)co_await (done->channel.async_receive(asio::use_awaitable) ||
                                timer.async_wait(asio::use_awaitable));
            }
            auto now = Clock::now();
            auto wake = startup_network_wake(done->finished, now >= session_deadline, now >= wall_deadline);
            if (wake == StartupNetworkWake::waiting) continue;
            if (wake == StartupNetworkWake::session_finished) {
                // Here ok means that the check ended in time; whether the account was accepted is
                // told by session_status.
                outcome.tasks.push_back({"session", true, std::nullopt, std::nullopt});
            } else if (wake == StartupNetworkWake::session_timed_out) {
                abandon_startup_session_check(app, *check);
                outcome.tasks.push_back({"session", false, true,
                                         fmt::format("timed out after {}s", bound_seconds_text(bounds.session_limit))});
            } else {
                abandon_startup_session_check(app, *check);
                auto seconds = bound_seconds_text(bounds.wall_clock);
                boot_log(fmt::format("run_startup_network wall clock exceeded {}s", seconds));
                // The wall-clock report becomes the only entry, and the stage returns early with
                // its own list error.
                outcome.tasks = {
                    {"startup-wall-clock", false, true, fmt::format("startup wall clock exceeded {}s", seconds)}};
                outcome.pet_list_error = "startup wall clock exceeded";
                outcome.pet_list_ok = !pet_list_caches_empty(app);
                outcome.session_status = session_status_of(auth.auth_snapshot());
                co_return outcome;
            }
            break;
        }
    }
    outcome.session_status = session_status_of(auth.auth_snapshot());
    outcome.pet_list_ok = !desktop_pet_list_from_cache(app).empty() || !pet_list_caches_empty(app);
    co_return outcome;
}

}  // namespace tovalin
