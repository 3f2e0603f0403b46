// Frame finishing, strip keying and the manifest reader on synthetic frames. Prints frames/s
// and Mpx/s (input pixels) per benchmark, on wall-clock time (finishing uses several threads).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "media/finish.hpp"
#include "media/manifest.hpp"
#include "media/matte.hpp"
#include "media/parallel.hpp"
#include "media/strip.hpp"
#include "media/webp.hpp"
#include "support/media_fixtures.hpp"

namespace {

using namespace tovalin;
namespace fs = std::filesystem;

// Returns an emptied directory under the system temp path. The process id in the name keeps
// concurrent runs apart, and a second call with the same name in one process wipes what the first
// one left. The caller removes it when done.
fs::path scratch_dir(const char* name) {
    auto dir = fs::temp_directory_path() / fmt::format("tovalin-bench-{}-{}", name, ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Keyed frames as the keying leaves them: screen cleared, subject opaque.
std::vector<RgbaFrame> keyed_frames(std::uint32_t side, std::size_t count) {
    // The last argument grows with the side, in integer arithmetic: 512 * 3 / 10 gives 153 and
    // 1080 * 3 / 10 gives 324.
    auto cell = testing::screen_cell(side, side, testing::kBlueScreen, side * 3 / 10);
    (void)chroma_key_frame(cell, ScreenColorHint::Blue);
    // One cell is keyed once and then copied, so all frames of a clip hold identical pixels.
    return std::vector<RgbaFrame>(count, cell);
}

// Matte, cap, encode and verify: the work of finishing a keyed clip.
void finish_frames(benchmark::State& state, std::uint32_t side) {
    constexpr std::size_t kFrames = 8;
    auto frames = keyed_frames(side, kFrames);
    auto dir = scratch_dir("finish");
    for (auto _ : state) {
        // The matte pass works on the frame's own pixels, so each iteration starts from a new copy
        // of the keyed input. The copy is made inside the timed loop and counts in the figures.
        auto work = frames;
        // As the video path does: mattes on the frame workers, then the output pass.
        for_each_parallel(0, work.size(), [&](std::size_t i) {
            refine_matte(work[i].pixels, work[i].width, work[i].height, ChromaScreen::Blue);
        });
        auto done = write_webp_frames(work, dir, {});
        if (!done) state.SkipWithError(done.error().c_str());
    }
    fs::remove_all(dir);
    // One iteration finishes a whole clip, so 10 iterations count as 80 frames. kIsRate then
    // divides by the elapsed time.
    const double frames_done = double(state.iterations()) * kFrames;
    state.counters["frames/s"] = benchmark::Counter(frames_done, benchmark::Counter::kIsRate);
    // Counts pixels at the input side: at 1080 one iteration is 8 * 1080 * 1080 / 1e6, about 9.33
    // Mpx. The product starts from a double, so it is not computed in 32-bit integers.
    state.counters["Mpx/s"] = benchmark::Counter(frames_done * side * side / 1e6, benchmark::Counter::kIsRate);
}

void BM_FinishFrames512(benchmark::State& state) {
    finish_frames(state, 512);
}
void BM_FinishFrames1080To512(benchmark::State& state) {
    finish_frames(state, 1080);
}

void BM_KeyAndMatteCell1024(benchmark::State& state) {
    auto cell = testing::screen_cell(1024, 1024, testing::kBlueScreen, 300);
    for (auto _ : state) {
        auto work = cell;
        auto keyed = chroma_key_frame(work, ScreenColorHint::Blue);
        benchmark::DoNotOptimize(keyed);
    }
    state.counters["Mpx/s"] =
        benchmark::Counter(double(state.iterations()) * 1024 * 1024 / 1e6, benchmark::Counter::kIsRate);
}

void BM_ManifestRead10000(benchmark::State& state) {
    constexpr std::size_t kFrames = 10000;
    auto pet = scratch_dir("manifest");
    auto clip = pet / "sit_idle";
    fs::create_directories(clip);
    RgbaFrame tiny(4, 4);
    // Encoded once; the same bytes are written under every frame name below, before timing starts.
    auto bytes = encode_webp_lossless(tiny.pixels.data(), 4, 4);
    Manifest m{1, "sit_idle", 12, 4, 4, {}, std::nullopt};
    for (std::size_t i = 0; i < kFrames; ++i) {
        m.frames.push_back(frame_file_name(i));
        std::FILE* f = std::fopen((clip / m.frames.back()).c_str(), "wb");
        std::fwrite(bytes->data(), 1, bytes->size(), f);
        std::fclose(f);
    }
    (void)write_clip_manifest(clip, m);
    for (auto _ : state) {
        auto read = read_clip_manifest(pet, clip, "sit_idle");
        if (!read) state.SkipWithError(read.error().c_str());
        benchmark::DoNotOptimize(read);
    }
    fs::remove_all(pet);
    // A read here is one whole manifest of 10000 frames, not one frame.
    state.counters["reads/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// UseRealTime bases the rates on wall-clock time; the default, the main thread's CPU time, would
// leave out work done on the frame workers.
BENCHMARK(BM_FinishFrames512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FinishFrames1080To512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeyAndMatteCell1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ManifestRead10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
