// Round trips of the pet page's per-move drag call and per-frame cursor poll in the real shell
// (page → native → page, one call in flight at a time, as the page makes them), and the
// database writes one whole drag makes. Prints medians and counts. Run under Xvfb.
#include <glib.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "program/bridge/dispatcher.hpp"
#include "program/config.hpp"
#include "program/setup.hpp"
#include "support/gtk_shell_run.hpp"
#include "support/temp_home.hpp"

using namespace tovalin;

namespace {

bool g_done = false;
std::string g_measured;
std::vector<std::chrono::steady_clock::time_point> g_arrivals;

struct Figures {
    double median_ms = 0, p90_ms = 0;
};

// `count` sequential calls made by the page, each sent when the previous one was answered:
// the time between two arrivals at native code is one whole round trip. The main loop runs
// as the application's does (no polling sleep) until the page reports back.
Figures page_round_trips(tovalin::testing::ShellRun& run, const std::string& command, const std::string& args,
                         int count) {
    g_done = false;
    g_measured = command;
    g_arrivals.clear();
    (void)run.call("pet", "(async () => { for (let i = 0; i < " + std::to_string(count) +
                              "; i++) await window.__TOVALIN_IPC__.invoke('" + command + "', " + args +
                              "); window.__TOVALIN_IPC__.invoke('bench_done', {}); })(); return true;");
    while (!g_done) g_main_context_iteration(nullptr, TRUE);
    g_measured.clear();
    std::vector<double> gaps;
    for (std::size_t i = 1; i < g_arrivals.size(); ++i)
        gaps.push_back(std::chrono::duration<double, std::milli>(g_arrivals[i] - g_arrivals[i - 1]).count());
    std::sort(gaps.begin(), gaps.end());
    if (gaps.empty()) return {};
    return {gaps[gaps.size() / 2], gaps[gaps.size() * 9 / 10]};
}

long long total_changes(App& app) {
    return database_state(app)
        .with_connection(
            [](sqlite::Connection& conn) -> Result<long long> { return sqlite3_total_changes(conn.get()); })
        .value_or(-1);
}

}  // namespace

int main() {
    tovalin::testing::TempHome home;
    auto context = make_application_context();
    const int calls = 1000;
    tovalin::testing::run_in_gtk_shell(
        context,
        [&](platform::GtkShell& shell, App& app) {
            register_all_commands(app);
            tovalin::testing::ShellRun run{shell};
            run.wait_for("pet", "return document.readyState === 'complete' && !!window.__TOVALIN_IPC__;");
            (void)shell.windows().show("pet");

            long long before = total_changes(app);
            (void)run.call("pet",
                           "window.__TOVALIN_IPC__.invoke('begin_pet_drag', {screenX: 0, screenY: 0}); return true;");
            auto drag = page_round_trips(run, "drag_pet_window", "{screenX: 0, screenY: 0}", calls);
            long long during = total_changes(app) - before;
            (void)run.call(
                "pet",
                "window.__ended = false; window.__TOVALIN_IPC__.invoke('end_pet_drag', {anchor: {left: 0, top: 0, "
                "width: 0, height: 0}}).then(() => { window.__ended = true; }); return true;");
            run.wait_for("pet", "return window.__ended === true;");
            long long whole = total_changes(app) - before;
            auto mouse = page_round_trips(run, "get_mouse_position", "{}", calls);

            std::printf("drag_pet_window round trip: median %.3f ms, p90 %.3f ms (%d calls)\n", drag.median_ms,
                        drag.p90_ms, calls);
            std::printf("get_mouse_position round trip: median %.3f ms, p90 %.3f ms (%d calls)\n", mouse.median_ms,
                        mouse.p90_ms, calls);
            std::printf("database rows written: %lld during %d moves, %lld for the whole drag\n", during, calls, whole);
        },
        [](App&, platform::Invocation& inv) {
            if (inv.command == g_measured) g_arrivals.push_back(std::chrono::steady_clock::now());
            if (inv.command != "bench_done") return false;
            g_done = true;
            inv.resolver(true, Json(nullptr));
            return true;
        });
    return 0;
}
