// The update download of a real-size package (the 2.3.6 test build, signed with a fresh key)
// from the stand-in over HTTPS, in process with the in-memory shell: wall time from the command
// to the restart, the state events published (one per received chunk), and the peak resident
// size before and after (or, with BENCH_CHUNKED_MIB, a package with no length that runs past the
// size cap). The restart is a seam that fails, so everything is put back.
// (The real program's figures, main-thread CPU included, come from the Xvfb update test.)
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "database/startup.hpp"
#include "program/bridge/dispatcher.hpp"
#include "standin/standin.hpp"
#include "support/app_harness.hpp"
#include "support/fakes.hpp"
#include "support/net_env.hpp"
#include "support/process.hpp"
#include "updates/commands.hpp"
#include "updates/feed.hpp"
#include "updates/install.hpp"
#include "updates/setup.hpp"

using namespace tovalin;
using tovalin::testing::output_of;
namespace fs = std::filesystem;

namespace {

long kib(std::uint64_t bytes) {
    return long(bytes / 1024);
}

// BENCH_CHUNKED_MIB=N: the package is N MiB of filler sent chunked, with no length, so the run
// ends at the size cap; the figures are then the memory before, at the peak and afterwards.
int chunked_run(tovalin::testing::AppHarness& h, standin::StandIn& server, std::size_t mib) {
    server.route("GET", "/download/desktop/tovalin-2.3.6", [mib](const standin::RecordedRequest&) {
        standin::Reply reply{200, {}, ""};
        reply.content_type = "application/octet-stream";
        reply.stream_bytes = mib << 20;
        return reply;
    });
    long before = kib(tovalin::testing::rss_bytes());
    auto start = std::chrono::steady_clock::now();
    auto reply = h.call("run_app_update");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("chunked %zu MiB: \"%s\" after %.2f s; RSS %ld KiB before, peak %ld KiB, %ld KiB after\n", mib,
                reply.value.is_string() ? reply.value.get<std::string>().c_str() : reply.value.dump().c_str(), seconds,
                before, kib(tovalin::testing::peak_rss_bytes()), kib(tovalin::testing::rss_bytes()));
    server.stop();
    return 0;
}

}  // namespace

int main() {
    tovalin::testing::AppHarness h;
    auto work = h.home.root() / "bench";
    auto feed = work / "feed";
    fs::create_directories(feed);
    fs::create_directories(work / "bin");
    auto ca = test::make_test_ca(work);
    standin::StandIn server(standin::TlsFiles{ca.server_cert.string(), ca.server_key.string()});
    if (!server.start()) return 1;

    auto key = [&](const char* name) { return "'" + (work / name).string() + "'"; };
    if (std::system(("minisign -G -W -p " + key("key.pub") + " -s " + key("key.sec") + " >/dev/null").c_str()) != 0)
        return 1;
    const auto package = feed / "tovalin-2.3.6";
    fs::copy_file(TOVALIN_TEST_2_3_6_EXE, package);
    if (std::system(("minisign -S -s " + key("key.sec") + " -m '" + package.string() + "' -x " +
                     key("package.minisig") + " >/dev/null")
                        .c_str()) != 0)
        return 1;
    std::ofstream(feed / "latest.json") << fmt::format(
        R"({{"version":"2.3.6","notes":"","pub_date":"2026-12-01T09:30:00Z",)"
        R"("platforms":{{"linux-x86_64":{{"url":"{}","signature":"{}"}}}}}})",
        server.url("/download/desktop/tovalin-2.3.6"), output_of("base64 -w0 " + key("package.minisig")));
    standin::add_update_routes(server, feed.string());

    UpdateConfig config;
    config.feed_url = server.url("/download/desktop/latest.json");
    config.pubkey = output_of("base64 -w0 " + key("key.pub"));
    config.client_for = test::clients_trusting(ca.ca_cert);
    h.app.manage(std::make_unique<UpdateConfig>(config));
    fs::create_directories(h.home.data_dir());
    if (!setup_database(h.app, h.home.data_dir())) return 1;
    setup_updates(h.app);
    register_commands(h.app, declare_updates_commands);
    h.create_windows();

    auto executable = work / "bin" / "tovalin-desktop";
    fs::copy_file(TOVALIN_TEST_2_3_5_EXE, executable);
    std::chrono::steady_clock::time_point restart_at;
    auto program = std::make_unique<tovalin::testing::FakeProgramRestart>();
    program->running = executable;
    program->on_restart = [&](const fs::path&) -> Status {
        restart_at = std::chrono::steady_clock::now();
        return fail("bench: no restart");
    };
    h.app.provide<ProgramRestart>(std::move(program));

    if (const char* mib = std::getenv("BENCH_CHUNKED_MIB")) return chunked_run(h, server, std::stoul(mib));
    long rss_before = kib(tovalin::testing::peak_rss_bytes());
    auto start = std::chrono::steady_clock::now();
    auto reply = h.call("run_app_update");
    if (!reply.ok || reply.value["error"] != "bench: no restart") {
        std::fprintf(stderr, "the install did not reach the restart: %s\n", reply.value.dump().c_str());
        return 1;
    }
    std::size_t downloading = 0, events = 0;
    for (const auto& e : h.shell.events()) {
        if (e.name != "app-update-state") continue;
        ++events;
        if (e.payload["status"] == "downloading") ++downloading;
    }
    std::printf(
        "package %ju bytes: command to restart %.2f s, %zu state events (%zu while downloading), "
        "peak RSS %ld KiB -> %ld KiB\n",
        static_cast<std::uintmax_t>(fs::file_size(package)), std::chrono::duration<double>(restart_at - start).count(),
        events, downloading, rss_before, kib(tovalin::testing::peak_rss_bytes()));
    server.stop();
    return 0;
}
