// Cost of the pet page's per-frame cursor poll in the real shell: a page runs one
// animation-frame loop that asks native code for the cursor position every frame (one poll
// in flight at most), as the pet page does while it idles. Prints calls per second and the
// CPU time per second of this process and of the web process. Run under Xvfb.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "program/config.hpp"
#include "support/gtk_shell_run.hpp"
#include "support/temp_home.hpp"

using namespace tovalin;

namespace {

// utime + stime in clock ticks of one process.
long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The name in the second field sits in parentheses and may itself hold spaces or ')', so
    // fields are counted from the last ')'. An empty read, as when the process has gone, has none
    // and counts as 0 ticks.
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // Skipping ") " leaves the text at field 3, the state, so the count starts at 3 and utime and
    // stime come up as 14 and 15.
    for (int i = 3; rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

// Sums cpu_ticks over the web processes that are direct children of this process.
long web_process_ticks() {
    long total = 0;
    DIR* dir = opendir("/proc");
    while (dirent* e = readdir(dir)) {
        pid_t pid = std::atoi(e->d_name);
        // atoi gives 0 for names that are not numbers, such as "meminfo", which leaves just the
        // process directories.
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // The kernel keeps 15 characters of a process name, so the last "s" is cut off and the
        // search text has no closing parenthesis.
        if (text.find("(WebKitWebProces") == std::string::npos) continue;
        std::istringstream in(text.substr(text.rfind(')') + 2));
        std::string state;
        pid_t ppid = 0;
        in >> state >> ppid;
        // The parent check keeps out web processes that belong to other programs on the same
        // machine.
        if (ppid == getpid()) total += cpu_ticks(pid);
    }
    closedir(dir);
    return total;
}

}  // namespace

int main() {
    tovalin::testing::TempHome home;
    auto context = make_application_context();
    const int seconds = 5;
    tovalin::testing::run_in_gtk_shell(
        context,
        [&](platform::GtkShell& shell, App&) {
            tovalin::testing::ShellRun run{shell};
            // The script below calls invoke on the bridge object, so the page must have loaded and
            // the bridge must exist first.
            run.wait_for("pet", "return document.readyState === 'complete' && !!window.__TOVALIN_IPC__;");
            (void)shell.windows().show("pet");
            // Stops the loop of an earlier call, then starts a new one. Without polling the
            // counter rises each frame; with polling it rises when a reply arrives, so the printed
            // rate is that of answered polls.
            auto measure = [&](const char* what, bool poll) {
                (void)run.call(
                    "pet",
                    std::string(
                        "window.__stop && window.__stop(); window.__polls = 0; let inFlight = false, live = true;"
                        "window.__stop = () => { live = false; };"
                        "const tick = () => { if (!live) return;") +
                        (poll ? "if (!inFlight) { inFlight = true; window.__TOVALIN_IPC__.invoke('bench_cursor', {})"
                                ".then(() => { window.__polls++; inFlight = false; }, () => { inFlight = false; }); }"
                              : "window.__polls++;") +
                        "requestAnimationFrame(tick); }; requestAnimationFrame(tick); return true;");
                // One second of warm-up; the counter and the ticks are read after it, so starting
                // the loop is not in the figures.
                run.pump(1000);
                auto before = run.call("pet", "return window.__polls;").value().get<long>();
                long self_before = cpu_ticks(getpid()), web_before = web_process_ticks();
                run.pump(seconds * 1000);
                auto count = run.call("pet", "return window.__polls;").value().get<long>() - before;
                // Converts ticks to milliseconds: at 100 ticks per second a tick is 10 ms, so 50
                // ticks over the 5 s give 100 ms/s.
                double tick_ms = 1000.0 / sysconf(_SC_CLK_TCK);
                std::printf("%s: %.1f frames per second, native process CPU %.1f ms/s, web process CPU %.1f ms/s\n",
                            what, double(count) / seconds, (cpu_ticks(getpid()) - self_before) * tick_ms / seconds,
                            (web_process_ticks() - web_before) * tick_ms / seconds);
            };
            // The bare loop gives the baseline; what the second figure adds to it is the cost of
            // the polls.
            measure("animation frames only", false);
            measure("animation frames with a cursor poll each", true);
        },
        [](App& app, platform::Invocation& inv) {
            // The command exists just for this run. An unknown position is still answered, with
            // null, so the page can clear inFlight and ask again.
            if (inv.command != "bench_cursor") return false;
            auto p = app.windows().cursor_position();
            inv.resolver(true, p ? Json{{"x", p->x}, {"y", p->y}} : Json(nullptr));
            return true;
        });
    return 0;
}
