// The action poller against the stand-in over loopback: one pass over 16, 160 and 1,600
// pending actions (wall time, CPU and the pages' events it gives; the first pass moves every
// action from queued to generating, the next one finds nothing new); the poller's CPU and
// wake-ups over a stretch with nothing pending beside the same stretch before it was started,
// and the requests of a stretch with one action pending; the peak resident size of a pass
// answered with a 32 MiB reply. The stand-in runs in this process: its share of the CPU and
// its copies of the reply are in the figures.
//   bench_action_poller [IDLE_SECONDS]   (default 60)
#include <fmt/format.h>
#include <sys/resource.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "action_lifecycle/dispatch.hpp"
#include "action_lifecycle/jobs/poller.hpp"
#include "media/clip_keys.hpp"
#include "support/process.hpp"
#include "support/teach_rig.hpp"
#include "web_api/authorized_request.hpp"

using namespace tovalin;
using tovalin::testing::TeachRig;

namespace {

struct Usage {
    double cpu_ms = 0;
    long switches = 0;
};

Usage usage_now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return {ms(u.ru_utime) + ms(u.ru_stime), u.ru_nvcsw + u.ru_nivcsw};
}

std::size_t state_events(TeachRig& rig) {
    rig.harness.shell.drain();
    std::size_t n = 0;
    for (const auto& e : rig.harness.shell.events()) n += e.name == "action-state-changed";
    return n;
}

std::size_t poll_requests(TeachRig& rig) {
    return rig.requests("/api/desktop/task-poll") + rig.requests("/api/desktop/catalog-actions/poll");
}

// `count` actions over as many pets as the basic keys need, each on a task of the stand-in
// that stays running.
bool add_pending_actions(TeachRig& rig, std::size_t count) {
    auto data = rig.accounts->account_data("user-a");
    data.balance = 1'000'000'000;
    rig.accounts->set_account_data("user-a", data);
    const std::string token = rig.auth->current_bearer_token().value_or("");
    for (std::size_t i = 0; i < count; ++i) {
        std::string pet = fmt::format("0b4c5a57-3f2e-4f5e-9a51-{:012}", i / kBasicClipKeys.size());
        std::string key(kBasicClipKeys[i % kBasicClipKeys.size()]);
        if (i % kBasicClipKeys.size() == 0 &&
            !rig.sql("INSERT INTO pet (id, name, status, created_at, updated_at) VALUES ('" + pet +
                     "', 'Mochi', 'adopted', 0, 0)"))
            return false;
        rig.actions.script_next_task({{"running"}});
        auto started = send_authorized_json_request_blocking(rig.server.url("/api/desktop/action-gen"),
                                                             action_start_body(pet, key, "real", false), token);
        if (!started) return false;
        if (!rig.wait_on_task(pet, key, (*started)["data"]["taskId"].get<std::string>())) return false;
    }
    return true;
}

Result<std::size_t> one_pass(TeachRig& rig) {
    return asio::co_spawn(rig.harness.runtime.executor(), poll_pending_tasks(rig.harness.app), asio::use_future).get();
}

int pass_figures() {
    std::printf("%-8s %-6s %10s %10s %8s %9s\n", "pending", "pass", "wall ms", "cpu ms", "events", "requests");
    for (std::size_t count : {16u, 160u, 1600u}) {
        TeachRig rig(std::string("admin"));
        if (!add_pending_actions(rig, count)) {
            std::fprintf(stderr, "could not set up %zu pending actions\n", count);
            return 1;
        }
        for (const char* which : {"first", "next"}) {
            std::size_t events = state_events(rig), requests = poll_requests(rig);
            auto cpu = usage_now();
            auto start = std::chrono::steady_clock::now();
            auto pending = one_pass(rig);
            double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            double cpu_ms = usage_now().cpu_ms - cpu.cpu_ms;
            if (!pending || *pending != count) {
                std::fprintf(stderr, "the pass found %s\n", pending ? std::to_string(*pending).c_str() : "an error");
                return 1;
            }
            std::printf("%-8zu %-6s %10.1f %10.1f %8zu %9zu\n", count, which, wall, cpu_ms, state_events(rig) - events,
                        poll_requests(rig) - requests);
        }
    }
    return 0;
}

int idle_figures(int seconds) {
    TeachRig rig(std::string("admin"));
    auto stretch = [&](const char* what) {
        std::size_t requests = poll_requests(rig);
        auto before = usage_now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        auto after = usage_now();
        std::printf("%ds %-18s cpu %.1f ms, context switches %ld, poll requests %zu\n", seconds, what,
                    after.cpu_ms - before.cpu_ms, after.switches - before.switches, poll_requests(rig) - requests);
    };
    stretch("without the poller");
    rig.start_poller();
    stretch("with the poller");
    // One action pending: one request per interval (4 s).
    if (!add_pending_actions(rig, 1)) return 1;
    wake_action_poller(rig.harness.app);
    stretch("with one pending");
    return 0;
}

int big_reply_figures() {
    TeachRig rig(std::string("admin"));
    if (!add_pending_actions(rig, 1)) return 1;
    // The same reply the net test uses: the asked task running, then 32 MiB of others' tasks.
    rig.server.queue("POST", "/api/desktop/task-poll",
                     standin::Reply::json(200, tovalin::testing::poll_reply_of_unknown_tasks(
                                                   std::size_t{32} << 20, rig.actions.tasks().at(0).id)));
    long before = static_cast<long>(tovalin::testing::peak_rss_bytes() >> 10);
    auto start = std::chrono::steady_clock::now();
    auto pending = one_pass(rig);
    double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!pending) return 1;
    std::printf(
        "32 MiB reply: peak RSS %ld KiB before the pass (reply built and queued), %ld KiB after; pass %.0f ms\n",
        before, static_cast<long>(tovalin::testing::peak_rss_bytes() >> 10), wall);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    // The reply first: its peak is not hidden under the larger passes' high-water mark.
    if (int failed = big_reply_figures()) return failed;
    if (int failed = pass_figures()) return failed;
    return idle_figures(seconds);
}
