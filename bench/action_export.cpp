// Action export figures: an action video downloaded from the stand-in over loopback HTTPS
// (256 MiB streamed to its file: the rate and the resident-size peak over that of a 1 KiB
// download), and the ZIP export of a clip of 40 and of 1,000 frames of 512 x 512 (ms, best of
// three). Prints figures; asserts nothing.
#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "local_clips/export.hpp"
#include "media/webp.hpp"
#include "platform/memory/memory_save_dialog.hpp"
#include "standin/pet_actions.hpp"
#include "standin/standin.hpp"
#include "support/net_env.hpp"
#include "support/process.hpp"
#include "support/test_app.hpp"

using namespace tovalin;
namespace fs = std::filesystem;

// The download takes the shared client, which trusts the stand-in's test CA through this.
extern "C" const char* tovalin_test_ca_bundle() {
    static const std::string path = test::shared_test_ca().ca_cert.string();
    return path.c_str();
}

namespace {

// Runs an export task to its end, serving the posted main-thread work (the dialog) meanwhile.
ExportReply finish(tovalin::testing::TestApp& t, asio::awaitable<ExportReply> task) {
    auto done = asio::co_spawn(t.runtime.io(), std::move(task), asio::use_future);
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) t.shell.drain(10);
    return done.get();
}

// A 512 x 512 frame with texture, encoded as the clip tool does.
std::string textured_frame() {
    std::vector<std::uint8_t> rgba(512 * 512 * 4);
    std::mt19937 noise(7);
    for (std::uint32_t y = 0; y < 512; ++y)
        for (std::uint32_t x = 0; x < 512; ++x) {
            auto* p = &rgba[(y * 512 + x) * 4];
            // Smooth shading with a little grain, as a keyed photo of a pet has.
            std::uint32_t grain = noise() & 0x0f;
            p[0] = static_cast<std::uint8_t>(((x + y) >> 2) + grain);
            p[1] = static_cast<std::uint8_t>((x >> 1) + grain);
            p[2] = static_cast<std::uint8_t>((y >> 1) + grain);
            p[3] = (x - 256) * (x - 256) + (y - 256) * (y - 256) < 200 * 200 ? 255 : 0;
        }
    return encode_webp_lossless(rgba.data(), 512, 512).value();
}

}  // namespace

int main() {
    tovalin::testing::TestApp t;
    auto* dialog = new platform::MemorySaveDialog;
    t.app.manage<platform::SaveDialog>(std::unique_ptr<platform::SaveDialog>(dialog));
    fs::path out = t.home.root() / "Downloads";
    fs::create_directories(out);
    dialog->answer = std::optional<fs::path>(out / "video.mp4");

    const auto& ca = test::shared_test_ca();
    standin::StandIn media(standin::TlsFiles{ca.server_cert.string(), ca.server_key.string()});
    if (!media.start()) return 1;
    const std::string path = std::string(standin::kPetActionMediaPath) + "m.mp4";
    double small_peak = -1;
    // The first download sets up TLS and the shared client; it is left out of the figures.
    for (std::uint64_t size : {std::uint64_t{1024}, std::uint64_t{1024}, std::uint64_t{256} << 20}) {
        standin::Reply reply{200, {}, ""};
        reply.content_type = "video/mp4";
        reply.stream_bytes = size;
        reply.declared_length = size;
        media.queue("GET", path, reply);
        double base = tovalin::testing::reset_peak_rss_bytes() / 1048576.0;
        auto start = std::chrono::steady_clock::now();
        auto got = finish(t, download_action_video(t.app, media.url(path), "video.mp4"));
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double peak = tovalin::testing::peak_rss_bytes() / 1048576.0 - base;
        if (size == 1024) {
            if (small_peak < 0) {
                small_peak = 0;
                continue;
            }
            small_peak = peak;
            std::printf("download of 1 KiB: %s, peak %.1f MiB over the base\n", got ? "ok" : got.error().c_str(), peak);
        } else {
            std::printf(
                "download of 256 MiB: %s, %.2f s, %.0f MB/s, peak %.1f MiB over the base, %.1f MiB over the "
                "1 KiB download's\n",
                got ? "ok" : got.error().c_str(), seconds, size / seconds / 1e6, peak, peak - small_peak);
        }
    }
    media.stop();

    const std::string frame = textured_frame();
    for (int frames : {40, 1000}) {
        fs::path clip = t.home.root() / fmt::format("pet-{}", frames) / "sit_idle";
        fs::create_directories(clip);
        for (int i = 0; i < frames; ++i) std::ofstream(clip / fmt::format("{:04}.webp", i), std::ios::binary) << frame;
        std::ofstream(clip / "manifest.json") << R"({"version":1})";
        dialog->answer = std::optional<fs::path>(out / "sit_idle-webp.zip");
        double best = 1e9;
        for (int run = 0; run < 3; ++run) {
            auto start = std::chrono::steady_clock::now();
            auto got = finish(t, export_clip_zip(t.app, "sit_idle", clip));
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (!got) {
                std::printf("export failed: %s\n", got.error().c_str());
                return 1;
            }
            best = std::min(best, ms);
        }
        std::printf("ZIP export of %d frames of 512x512 (%.1f KiB each, %.1f MiB): best of 3 %.1f ms\n", frames,
                    frame.size() / 1024.0, frames * frame.size() / 1048576.0, best);
    }
    return 0;
}
