// The clip upload of a 1,000-frame 512 x 512 clip: the archive build's MB/s (several builds of
// the same clip, page cache warm), and the peak resident size of one whole upload (build,
// prepare, PUT, finalize against the stand-in) beside the clip's size. The upload runs in a
// child process of its own so the stand-in's copy of the bytes does not count.
//   bench_zip_upload [FRAMES]
#include "action_lifecycle/jobs/zip_upload.hpp"

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "core/fs.hpp"
#include "local_clips/clip_zip.hpp"
#include "media/webp.hpp"
#include "standin/account_service.hpp"
#include "standin/standin.hpp"
#include "support/media_fixtures.hpp"
#include "support/process.hpp"

using namespace tovalin;
namespace fs = std::filesystem;

namespace {

// Frames as the pipeline leaves them: a subject on a clear background, with enough texture
// that each lossless frame is tens of kilobytes, like a real clip's. A few distinct frames are
// encoded and repeated: the archive's work does not depend on what the bytes are.
std::uint64_t write_clip(const fs::path& clip, std::size_t frames) {
    fs::create_directories(clip);
    std::mt19937 noise(7);
    std::vector<std::string> encoded;
    for (int variant = 0; variant < 8; ++variant) {
        auto frame = tovalin::testing::screen_cell(512, 512, tovalin::testing::kBlueScreen, 150 + variant * 4);
        for (std::size_t i = 0; i < frame.pixels.size(); i += 4) {
            bool subject = frame.pixels[i] == tovalin::testing::kSubject[0];
            if (!subject) {
                frame.pixels[i + 3] = 0;
                continue;
            }
            for (int c = 0; c < 3; ++c)
                frame.pixels[i + c] = static_cast<std::uint8_t>(frame.pixels[i + c] ^ (noise() & 15));
        }
        encoded.push_back(encode_webp_lossless(frame.pixels.data(), 512, 512).value());
    }
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const std::string& bytes = encoded[i % encoded.size()];
        (void)write_file_atomic(clip / fmt::format("{:04}.webp", i + 1), bytes);
        total += bytes.size();
    }
    std::string manifest =
        fmt::format(R"({{"version":1,"clipKey":"sit_idle","fps":12,"width":512,"height":512,"frames":{}}})", frames);
    (void)write_file_atomic(clip / "manifest.json", manifest);
    return total + manifest.size();
}

int upload_child(const char* origin, const char* token, const char* manifest) {
    long before = static_cast<long>(tovalin::testing::peak_rss_bytes() >> 10);
    auto uploaded = [&]() -> Status {
        fs::path clip = fs::path(manifest).parent_path();
        fs::path archive = upload_archive_temp_path(clip.parent_path(), "sit_idle");
        auto built = build_action_upload_zip(archive, "sit_idle", clip);
        Status outcome =
            built ? upload_action_zip(ServiceOrigins{origin}, "bench-pet", "sit_idle", std::nullopt, token, archive)
                  : Status(std::unexpected(built.error()));
        fs::remove(archive);
        return outcome;
    }();
    std::printf("%ld %ld %s\n", before, static_cast<long>(tovalin::testing::peak_rss_bytes() >> 10),
                uploaded ? "ok" : uploaded.error().c_str());
    return uploaded ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--upload") return upload_child(argv[2], argv[3], argv[4]);
    std::size_t frames = argc > 1 ? std::stoul(argv[1]) : 1000;
    fs::path dir = fs::temp_directory_path() / fmt::format("tovalin-bench-zip-{}", ::getpid());
    fs::path clip = dir / "pet" / "sit_idle";
    std::uint64_t clip_bytes = write_clip(clip, frames);

    constexpr int kBuilds = 5;
    auto start = std::chrono::steady_clock::now();
    std::uint64_t archive_bytes = 0;
    for (int i = 0; i < kBuilds; ++i) {
        fs::path out = dir / "build.zip";
        if (!build_action_upload_zip(out, "sit_idle", clip)) return 1;
        archive_bytes = fs::file_size(out);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    standin::StandIn api;
    if (!api.start()) return 1;
    standin::AccountService accounts(api, standin::sample_account());
    std::string token = accounts.issue_token();
    std::string line = tovalin::testing::output_of(fmt::format("'/proc/{}/exe' --upload '{}' '{}' '{}'", ::getpid(),
                                                               api.origin(), token, (clip / "manifest.json").string()));
    long before = 0, peak = 0;
    char status[256] = {0};
    std::sscanf(line.c_str(), "%ld %ld %255[^\n]", &before, &peak, status);

    const double mib = 1024.0 * 1024.0;
    std::printf("clip: %zu frames of 512 x 512, %.1f MiB; archive %.1f MiB\n", frames, clip_bytes / mib,
                archive_bytes / mib);
    std::printf("build: %.0f MB/s (%d builds, %.3f s each)\n", kBuilds * archive_bytes / 1e6 / seconds, kBuilds,
                seconds / kBuilds);
    std::printf("upload (%s): peak RSS %.1f MiB, %.1f MiB before it (%.2f x the clip above that)\n", status,
                peak / 1024.0, before / 1024.0, (peak - before) * 1024.0 / clip_bytes);
    fs::remove_all(dir);
    return 0;
}
