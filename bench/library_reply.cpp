// Memory of a large library reply: the free pack's list served at a given size (40 MB: refused
// at the size cap, with its length and chunked, on an app that holds no list yet; 14 MB: about 17,000 pets, read and
// kept, twice), refreshed through the "refresh_pet_library" command in process with the in-memory shell. Prints the
// resident size before the refresh, its peak during it, and 10 s afterwards, with the allocator's bytes in use and
// free. The stand-in runs in a child process so that its copies of the reply are not counted.
#include <fmt/format.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/heap.hpp"
#include "core/http/client.hpp"
#include "pet_library/library_state.hpp"
#include "pet_library/list_sync.hpp"
#include "standin/standin.hpp"
#include "support/app_harness.hpp"
#include "support/library_test_env.hpp"
#include "support/process.hpp"

using namespace tovalin;

namespace {

long mib(std::uint64_t bytes) {
    return long(bytes >> 20);
}

// About `bytes` of list text: pets with a few actions and poses each, as the service lists them.
std::string pet_list_text(std::size_t bytes) {
    std::string out = R"({"pets":[)";
    for (std::size_t i = 0; out.size() < bytes; ++i) {
        if (i) out += ',';
        std::string actions;
        for (const char* key : {"sit_idle", "walk", "sleep", "wave"})
            actions += fmt::format(R"({}{{"actionKey":"{}","rawVideoUrl":"https://cdn.example/raw/{}/{}.mp4",)"
                                   R"("playableZipUrl":"https://cdn.example/zip/{}/{}.zip"}})",
                                   actions.empty() ? "" : ",", key, i, key, i, key);
        out += test::pack_item_json(
            fmt::format("pet-{:06}", i), "cat",
            fmt::format(R"("displayName":"Pet number {}","breed":"tabby","avatarUrl":"https://cdn.example/a/{}.webp",)"
                        R"("createdAtMs":{},"actions":[{}],"poses":[{{"poseKey":"front",)"
                        R"("rawImageUrl":"https://cdn.example/p/{}.png","transparentUrl":null}}])",
                        i, i, 1700000000000 + i, actions, i));
    }
    return out + "]}";
}

// The stand-in in a child process serving `path` as the free pack (with its length, or chunked
// without one) and an empty premium pack. Returns its pid; the port is written to `port`.
pid_t serve_in_child(const std::string& path, bool chunked, int& port) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string body;
        {
            std::ifstream in(path, std::ios::binary);
            body.assign(std::istreambuf_iterator<char>(in), {});
        }
        standin::StandIn server;
        auto pack = [](const char* word) {
            return fmt::format("/assets/pet-packs/{}-{}.json", word, kPetPackListVersion);
        };
        server.route("GET", pack("free"), [&](const standin::RecordedRequest&) {
            auto reply = standin::Reply::json(200, body);
            reply.chunked = chunked;
            return reply;
        });
        server.route("GET", pack("premium"),
                     [](const standin::RecordedRequest&) { return standin::Reply::json(200, R"({"pets":[]})"); });
        if (!server.start()) _exit(1);
        int p = server.port();
        if (write(fds[1], &p, sizeof p) != sizeof p) _exit(1);
        close(fds[1]);
        pause();
        _exit(0);
    }
    close(fds[1]);
    if (read(fds[0], &port, sizeof port) != sizeof port) port = 0;
    close(fds[0]);
    return pid;
}

}  // namespace

int main() {
    tovalin::testing::AppHarness h({.database = true, .commands = true});
    h.app.provide<LibrarySessionPort>(std::make_unique<test::TestLibrarySession>(h.app));
    h.create_windows();
    std::printf("size cap of a list reply: %zu MiB\n", http_body_cap_for(HttpPurpose::public_list) >> 20);

    struct Run {
        std::size_t megabytes;
        bool chunked;
    };
    auto file_of = [&](std::size_t megabytes) { return h.home.root() / fmt::format("free-{}.json", megabytes); };
    for (std::size_t megabytes : {14, 40}) {
        std::string text = pet_list_text(megabytes * 1000 * 1000);
        std::ofstream(file_of(megabytes), std::ios::binary) << text;
    }
    return_free_heap();  // the texts written are not the app's
    for (auto [megabytes, chunked] : {Run{40, false}, Run{40, true}, Run{14, false}, Run{14, false}}) {
        auto file = file_of(megabytes);
        int port = 0;
        pid_t server = serve_in_child(file.string(), chunked, port);
        if (server <= 0 || port == 0) return 1;
        ServiceOrigins origins;
        origins.web_api = "http://127.0.0.1:9";
        origins.cdn = fmt::format("http://127.0.0.1:{}", port);
        pet_library(h.app).set_origins(origins);

        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::uint64_t before = tovalin::testing::reset_peak_rss_bytes();
        auto start = std::chrono::steady_clock::now();
        std::string outcome;
        {
            auto reply = h.call("refresh_pet_library");
            outcome = reply.ok ? fmt::format("{} pets", reply.value.size()) : "refused: " + reply.value.dump();
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        h.shell.clear_events();
        std::uint64_t peak = tovalin::testing::peak_rss_bytes();
        // The real shell's bridge gives the heap back after a large reply; this one has no bridge.
        return_free_heap();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::uint64_t after = tovalin::testing::rss_bytes();
        auto heap = mallinfo2();
        std::printf(
            "%zu MB reply%s: %s in %.2f s; RSS %ld MiB before, peak %ld MiB, %ld MiB 10 s after "
            "(heap in use %ld MiB, free in the heap %ld MiB)\n",
            megabytes, chunked ? " (chunked)" : "", outcome.c_str(), seconds, mib(before), mib(peak), mib(after),
            mib(heap.uordblks + heap.hblkhd), mib(heap.fordblks));
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
    }
    return 0;
}
