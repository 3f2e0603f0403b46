// Clip media figures: the resident-size peak over the base while 200 MiB are downloaded from
// the stand-in over HTTPS (announced, then chunked; one copy of the body is expected), the
// extraction rate of a 120 MiB archive of 10,000 entries, and the peak over the base (the
// archive's own bytes) while hostile archives are refused. Prints figures; asserts nothing.
#include <fmt/format.h>

#include <asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "local_clips/download.hpp"
#include "local_clips/playable_zip.hpp"
#include "standin/standin.hpp"
#include "support/app_harness.hpp"
#include "support/net_env.hpp"
#include "support/process.hpp"
#include "support/test_zip.hpp"

using namespace tovalin;
using tovalin::testing::TestZipEntry;
namespace fs = std::filesystem;

namespace {

double mib(std::uint64_t bytes) {
    return bytes / 1048576.0;
}

}  // namespace

// A failed download is printed and the run goes on, while a server that does not start or a failed
// extraction ends it with 1.
int main() {
    tovalin::testing::AppHarness h;
    fs::create_directories(h.home.root() / "ca");
    auto ca = test::make_test_ca(h.home.root() / "ca");
    standin::StandIn server(standin::TlsFiles{ca.server_cert.string(), ca.server_key.string()});
    if (!server.start()) return 1;
    const std::uint64_t kBody = std::uint64_t{200} << 20;

    // Each turn queues one reply and makes one download. Without declared_length the reply does
    // not announce its size, so the receiver cannot know it beforehand.
    for (bool announced : {true, false}) {
        standin::Reply reply{200, {}, ""};
        reply.content_type = "application/zip";
        reply.stream_bytes = kBody;
        if (announced) reply.declared_length = kBody;
        server.queue("GET", "/big.zip", reply);
        // No attempt runs here, so the reports would end at once: they are left off.
        MediaDownloadContext context{&h.app, "a1", "p1", "wave", false};
        context.client_for = test::clients_trusting(ca.ca_cert);
        // The peak is reset right before the download, so neither the setup nor the turn before it
        // counts in this figure.
        std::uint64_t base = tovalin::testing::reset_peak_rss_bytes();
        auto start = std::chrono::steady_clock::now();
        // get() blocks this thread until the coroutine on the runtime's io has ended, so the time
        // covers the whole download. The size passed is exactly that of the body.
        auto got =
            asio::co_spawn(h.runtime.io(), download_media_bytes(context, server.url("/big.zip"), "too large", kBody),
                           asio::use_future)
                .get();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::uint64_t peak = tovalin::testing::peak_rss_bytes();
        std::printf("download of 200 MiB, %s: %s, %.2f s, peak %.1f MiB over the base (the body: 200.0 MiB)\n",
                    announced ? "announced" : "chunked", got ? "ok" : got.error().c_str(), seconds, mib(peak - base));
    }

    // 10,000 entries, 120 MiB in all, under the byte limit.
    {
        auto entries = tovalin::testing::clip_entries("wave");
        // 10,000 entries of 12,580 bytes would be 125,800,000 bytes, just under 120 MiB
        // (125,829,120). The fillers make up the count beside the entries of the clip itself.
        const std::size_t fillers = 10000 - entries.size(), size = 12580;
        for (std::size_t i = 0; i < fillers; ++i)
            entries.push_back(TestZipEntry::file(fmt::format("wave/extra/{:05}.bin", i), std::string(size, 'e')));
        auto zip = tovalin::testing::make_test_zip(entries);
        // Counts the contents of the entries, not the archive's size with its headers, so the rate
        // is in extracted bytes.
        std::uint64_t bytes = 0;
        for (const auto& e : entries) bytes += e.data.size();
        auto extract = h.home.root() / "pets" / "p1" / ".extract-bench";
        double best = 1e9;
        // The runs share one extraction directory, which is removed after the last of them and
        // outside the timed part.
        for (int run = 0; run < 3; ++run) {
            auto start = std::chrono::steady_clock::now();
            auto dir = validate_playable_zip(zip, extract, "wave");
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!dir) {
                std::printf("extraction failed: %s\n", dir.error().c_str());
                return 1;
            }
            // The shortest run is the one least disturbed by other work on the machine; the large
            // start value lets the first run replace it.
            best = std::min(best, seconds);
        }
        // The size is in MiB but the rate in decimal megabytes: 125.8 million bytes in 0.5 s print
        // as about 120.0 MiB and 252 MB/s.
        std::printf("extraction of %zu entries, %.1f MiB: best of 3 %.3f s, %.0f MB/s\n", entries.size(),
                    bytes / 1048576.0, best, bytes / best / 1e6);
        fs::remove_all(extract);
    }

    // Times one check of an archive and prints its refusal text, or "accepted". The archive is
    // already in memory when the base is read, so the peak shows what the check itself adds.
    auto hostile = [&](const char* name, std::string zip) {
        auto extract = h.home.root() / "pets" / "p1" / ".extract-hostile";
        std::uint64_t base = tovalin::testing::reset_peak_rss_bytes();
        auto start = std::chrono::steady_clock::now();
        auto dir = validate_playable_zip(zip, extract, "wave");
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::uint64_t peak = tovalin::testing::peak_rss_bytes();
        std::printf("%s (%.1f MiB): \"%s\" in %.1f ms, peak %.1f MiB over the base\n", name, zip.size() / 1048576.0,
                    dir ? "accepted" : dir.error().c_str(), ms, mib(peak - base));
        // Clears whatever the check may have left, so the next archive starts without this one's
        // files.
        fs::remove_all(extract);
    };
    // The archive holds just the clip's few entries. The plain end record has 16 bits for the
    // count, at most 65,535, so a claim of 2^40 needs the ZIP64 form. Memory reserved and touched
    // in line with the claim would show in the peak.
    hostile("end record claiming 2^40 entries (ZIP64)",
            tovalin::testing::make_test_zip(tovalin::testing::clip_entries("wave"),
                                            {.declared_count = std::uint64_t{1} << 40, .zip64 = true}));
    {
        auto entries = tovalin::testing::clip_entries("wave");
        auto huge = TestZipEntry::file("wave/extra/huge", std::string(1 << 20, 'h'));
        // The entry carries 1 MiB of data but declares 4 GiB, 4,096 times as much, so a buffer
        // filled to the declared size would stand out in the peak.
        huge.declared_size = std::uint64_t{4} << 30;
        entries.push_back(huge);
        hostile("a 4 GiB entry declared in a 1 MiB archive", tovalin::testing::make_test_zip(entries));
    }
    {
        std::vector<TestZipEntry> entries;
        entries.reserve(2000000);
        for (std::size_t i = 0; i < 2000000; ++i) entries.push_back(TestZipEntry::file(fmt::format("wave/{}", i), ""));
        // Two million entries are also beyond the 65,535 of the plain end record; here the ZIP64
        // count is the true one.
        auto zip = tovalin::testing::make_test_zip(entries, {.zip64 = true});
        entries.clear();
        // clear() alone keeps the vector's storage. Giving it up, and moving the archive in the
        // call below, keeps the entry list and a second copy of the archive from being held during
        // the measurement.
        entries.shrink_to_fit();
        hostile("2,000,000 empty entries", std::move(zip));
    }
    server.stop();
    return 0;
}
