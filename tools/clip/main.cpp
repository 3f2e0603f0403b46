// tovalin-clip: runs the clip-making paths outside the application.
//   tovalin-clip strip FILE.png COLSxROWSxN OUTDIR [--fps N] [--screen blue|green]
// keys a frame strip into OUTDIR (a clip directory named by its clip key) with its manifest.
//   tovalin-clip video FILE CLIPKEY OUTDIR [--screen blue|green] [--keying program|graph|graph-rate-last]
// keys a blue- or green-screen video with ffmpeg into OUTDIR with its manifest; --keying picks
// how (the matte computed here, the whole graph in ffmpeg, or that graph reducing the rate last
// as first written), for the benchmarks.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "local_clips/clip_keys.hpp"
#include "local_clips/manifest.hpp"
#include "local_clips/sources.hpp"
#include "media/keying.hpp"
#include "media/strip.hpp"

namespace {

using namespace tovalin;

constexpr const char* kUsage =
    "usage: tovalin-clip strip FILE.png COLSxROWSxN OUTDIR [--fps N] [--screen blue|green]\n"
    "       tovalin-clip video FILE CLIPKEY OUTDIR [--screen blue|green] [--keying program|graph|graph-rate-last]\n";

// Takes one to nine decimal digits and nothing else, so signs and spaces are refused. The largest
// value, 999999999, fits in 32 bits, so the sum cannot overflow. On failure out keeps its old
// value, but zero is accepted.
bool parse_u32(std::string_view text, std::uint32_t& out) {
    if (text.empty() || text.size() > 9) return false;
    std::uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + std::uint32_t(c - '0');
    }
    out = v;
    return true;
}

// Splits at the first two x characters: 8x4x30 gives 8 columns, 4 rows and 30 frames. A third x
// ends up in the last part, where parse_u32 refuses it. A failure may leave layout partly filled,
// so callers must drop it.
bool parse_grid(std::string_view text, FrameLayout& layout) {
    auto x1 = text.find('x');
    if (x1 == std::string_view::npos) return false;
    auto x2 = text.find('x', x1 + 1);
    if (x2 == std::string_view::npos) return false;
    return parse_u32(text.substr(0, x1), layout.columns) && parse_u32(text.substr(x1 + 1, x2 - x1 - 1), layout.rows) &&
           parse_u32(text.substr(x2 + 1), layout.frame_count);
}

// Returns 2 for bad arguments, 1 when the work fails and 0 on success. The arguments are all
// checked before the input file is read, so a usage mistake writes nothing.
int run_strip(int argc, char** argv) {
    if (argc < 5) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    FrameLayout layout;
    // Set before the options are read, so --fps can replace it.
    layout.fps = 12;
    if (!parse_grid(argv[3], layout)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    ScreenColorHint hint = ScreenColorHint::None;
    for (int i = 5; i < argc; ++i) {
        std::string_view opt = argv[i];
        // The number is parsed inside the condition, so a malformed one falls through to the usage
        // text. The index moves on only after success, to step over the value.
        if (opt == "--fps" && i + 1 < argc && parse_u32(argv[i + 1], layout.fps)) {
            ++i;
        } else if (opt == "--screen" && i + 1 < argc &&
                   (std::string_view(argv[i + 1]) == "blue" || std::string_view(argv[i + 1]) == "green")) {
            hint = std::string_view(argv[++i]) == "blue" ? ScreenColorHint::Blue : ScreenColorHint::Green;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    std::filesystem::path out_dir = std::filesystem::absolute(argv[4]).lexically_normal();
    // A path with a trailing slash has an empty last part. For out/wave/ the parent is out/wave,
    // which makes wave the clip key.
    if (!out_dir.has_filename()) out_dir = out_dir.parent_path();
    std::string clip_key = out_dir.filename().string();
    // The directory name doubles as the clip key in the manifest, so it has to pass as a path
    // component and as a key, with no white space around it.
    if (!check_clip_key_path_component(clip_key) || !is_valid_clip_key(clip_key) ||
        trim_unicode_whitespace(clip_key) != clip_key) {
        std::fputs(
            fmt::format("tovalin-clip: the output directory must be named by a clip key: {}\n", clip_key).c_str(),
            stderr);
        return 2;
    }

    auto bytes = read_file(argv[2]);
    if (!bytes) {
        std::fputs(fmt::format("tovalin-clip: {}: {}\n", argv[2], bytes.error()).c_str(), stderr);
        return 1;
    }
    MediaProgress progress = [](std::string_view stage, std::optional<std::uint64_t> done,
                                std::optional<std::uint64_t> total, bool) {
        // Prints a stage only when its count reaches its total; reports without both numbers stay
        // silent.
        if (done && total && *done == *total)
            std::fputs(fmt::format("{} {}/{}\n", stage, *done, *total).c_str(), stderr);
    };
    // The file's bytes are moved in, so they must not be used after this call.
    auto frames = process_strip(layout, std::move(*bytes), hint, out_dir, progress);
    if (!frames) {
        std::fputs(fmt::format("tovalin-clip: {}\n", frames.error()).c_str(), stderr);
        return 1;
    }
    Manifest manifest{1, clip_key, layout.fps, frames->width, frames->height, frames->frames, std::nullopt};
    if (auto written = write_clip_manifest(out_dir, manifest); !written) {
        std::fputs(fmt::format("tovalin-clip: {}\n", written.error()).c_str(), stderr);
        return 1;
    }
    // Reads the manifest back from disk, so a clip that was written but cannot be loaded makes the
    // command fail, and the summary below shows what was loaded.
    auto clip = read_clip_manifest(out_dir.parent_path(), out_dir, clip_key);
    if (!clip) {
        std::fputs(fmt::format("tovalin-clip: {}\n", clip.error()).c_str(), stderr);
        return 1;
    }
    std::fputs(fmt::format("{} frames {}x{} at {} fps in {}\n", clip->frames.size(), clip->width, clip->height,
                           clip->fps, out_dir.string())
                   .c_str(),
               stdout);
    return 0;
}

// Works like run_strip, with the same exit codes, but the clip key is an argument of its own, so
// the output directory may have any name. Without an option, the job keeps the defaults of
// VideoKeyingJob.
int run_video(int argc, char** argv) {
    if (argc < 5) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    VideoKeyingJob job;
    job.source = std::filesystem::absolute(argv[2]);
    job.clip_key = argv[3];
    for (int i = 5; i < argc; ++i) {
        std::string_view opt = argv[i];
        if (opt == "--screen" && i + 1 < argc &&
            (std::string_view(argv[i + 1]) == "blue" || std::string_view(argv[i + 1]) == "green")) {
            job.hint = std::string_view(argv[++i]) == "blue" ? ScreenColorHint::Blue : ScreenColorHint::Green;
        } else if (opt == "--keying" && i + 1 < argc) {
            // The value is consumed before it is checked; an unknown word ends the run with the
            // usage text.
            std::string_view how = argv[++i];
            if (how == "program") {
                job.method = VideoKeyingJob::Method::Program;
            } else if (how == "graph" || how == "graph-rate-last") {
                job.method = VideoKeyingJob::Method::Graph;
                // Both graph words choose the same method and differ only in where the frame rate
                // is reduced. The order is left alone for program.
                job.order = how == "graph" ? KeyingGraphOrder::RateFirst : KeyingGraphOrder::RateLast;
            } else {
                std::fputs(kUsage, stderr);
                return 2;
            }
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // Checked before any keying starts, since the key is written into the manifest.
    if (!check_clip_key_path_component(job.clip_key) || !is_valid_clip_key(job.clip_key) ||
        trim_unicode_whitespace(job.clip_key) != job.clip_key) {
        std::fputs(fmt::format("tovalin-clip: not a clip key: {}\n", job.clip_key).c_str(), stderr);
        return 2;
    }
    job.work_dir = std::filesystem::absolute(argv[4]).lexically_normal();
    job.progress = [](std::string_view stage, std::optional<std::uint64_t> done, std::optional<std::uint64_t> total,
                      bool) {
        if (done && total && *done == *total)
            std::fputs(fmt::format("{} {}/{}\n", stage, *done, *total).c_str(), stderr);
    };
    auto frames = key_video(job);
    if (!frames) {
        std::fputs(fmt::format("tovalin-clip: {}\n", frames.error()).c_str(), stderr);
        return 1;
    }
    // The manifest carries the fixed rate of keyed frames, not the rate of the source video.
    Manifest manifest{1,           job.clip_key, kKeyedFramesPerSecond, frames->width, frames->height, frames->frames,
                      std::nullopt};
    if (auto written = write_clip_manifest(job.work_dir, manifest); !written) {
        std::fputs(fmt::format("tovalin-clip: {}\n", written.error()).c_str(), stderr);
        return 1;
    }
    std::fputs(fmt::format("{} frames {}x{} at {} fps in {}\n", frames->frames.size(), frames->width, frames->height,
                           kKeyedFramesPerSecond, job.work_dir.string())
                   .c_str(),
               stdout);
    return 0;
}

}  // namespace

// Hands the whole argv on, so in both commands the operands start at argv[2] and five entries are
// the least that can work. A missing or unknown command prints the usage text and returns 2.
int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "strip") return run_strip(argc, argv);
    if (argc >= 2 && std::string_view(argv[1]) == "video") return run_video(argc, argv);
    std::fputs(kUsage, stderr);
    return 2;
}
