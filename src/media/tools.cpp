/*
 * Finds ffmpeg and ffprobe, runs them as child processes and turns their output into a VideoProbe,
 * 64 x 64 thumbnails or raw RGB frames. The probing and sampling functions build an argument list
 * and hand it to run_media_tool, which resolves the name through locate_media_tool and maps a
 * failed run to an error text. Pixels come back on standard output, except that the combined
 * sampling run passes its full-size frames through scratch files. The one piece of shared state is
 * the list of test directories, guarded by a mutex.
 */
#include "media/tools.hpp"

#include <sys/wait.h>

#include <charconv>
#include <cmath>
#include <mutex>

#include "core/child_process.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"

namespace tovalin {

namespace {

constexpr std::string_view kPlatformSuffix = "x86_64-unknown-linux-gnu";
// Counted in characters, not bytes, so the cut in an error text cannot split a multi-byte
// character.
constexpr std::size_t kErrorChars = 2400;

std::mutex g_test_dirs_mutex;
std::vector<std::filesystem::path> g_test_dirs;

// Resolves the running program through the /proc link. A failure gives nullopt, which makes
// media_tool_candidates leave out the places beside the executable.
std::optional<std::filesystem::path> executable_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

// The folder comes from a compile-time macro; an undefined or empty macro both mean there is none.
// The result is the parent folder, since media_tool_candidates appends "binaries" itself.
std::optional<std::filesystem::path> build_binaries_parent() {
#ifdef TOVALIN_MEDIA_TOOLS_DIR
    std::string_view dir = TOVALIN_MEDIA_TOOLS_DIR;
    if (!dir.empty()) return std::filesystem::path(dir);
#endif
    return std::nullopt;
}

// The error_code overload turns a missing or unreadable path into false instead of an exception,
// so the search moves on to the next candidate.
bool is_regular(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

// Decimal floating-point text as a whole (no white space, no trailing characters).
std::optional<double> parse_double(std::string_view text) {
    double v = 0;
    // from_chars stops at the first character it cannot use, so "12x" leaves `end` short of the
    // text's end and is refused. It does accept "inf" and "nan", which is why callers test for
    // finite values themselves.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

// Zero is accepted here despite the name, and parse_video_probe rejects it afterwards. A missing
// key, a negative number, a fraction or a string gives nullopt.
std::optional<std::uint64_t> positive_integer(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return std::uint64_t(it->get<std::int64_t>());
    return std::nullopt;
}

// ffmpeg applies options to the file that follows them, so `head` must hold the global and input
// options, such as a seek, and lands before "-i". The output options come after the source and ask
// for one frame of packed RGB on standard output.
std::vector<std::string> raw_frame_args(std::vector<std::string> head, const std::filesystem::path& source) {
    head.push_back("-i");
    head.push_back(source.string());
    for (const char* a : {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"}) head.emplace_back(a);
    return head;
}

// Passthrough keeps the decoded frames as they are, with none duplicated or dropped to reach a
// constant rate. The 600-frame cap bounds the output at 600 * 12288 = 7,372,800 bytes.
std::vector<std::string> thumbnail_args(const std::filesystem::path& source) {
    return {"-v",  "error",       "-i",        source.string(), "-map",      "0:v:0",
            "-vf", "scale=64:64", "-fps_mode", "passthrough",   "-frames:v", "600",
            "-f",  "rawvideo",    "-pix_fmt",  "rgb24",         "pipe:1"};
}

// The raw stream has no separators, so thumbnails are cut by size alone and an incomplete tail is
// dropped: 30,000 bytes give two thumbnails and leave 5,424 bytes unused.
std::vector<std::vector<std::uint8_t>> split_thumbnails(const std::string& out) {
    std::vector<std::vector<std::uint8_t>> thumbs;
    for (std::size_t at = 0; at + kThumbnailBytes <= out.size(); at += kThumbnailBytes)
        thumbs.emplace_back(out.begin() + std::ptrdiff_t(at), out.begin() + std::ptrdiff_t(at + kThumbnailBytes));
    return thumbs;
}

}  // namespace

// Builds paths without touching the disk; locate_media_tool tests them in this order. With both
// folders given there are five candidates, with neither just the one in /usr/local/bin.
std::vector<std::filesystem::path> media_tool_candidates(std::string_view name,
                                                         const std::optional<std::filesystem::path>& exe_dir,
                                                         const std::optional<std::filesystem::path>& build_dir) {
    std::vector<std::filesystem::path> out;
    const std::string plain(name), suffixed = fmt::format("{}-{}", name, kPlatformSuffix);
    if (exe_dir) {
        out.push_back(*exe_dir / plain);
        out.push_back(*exe_dir / suffixed);
    }
    if (build_dir) {
        out.push_back(*build_dir / "binaries" / suffixed);
        out.push_back(*build_dir / "binaries" / plain);
    }
    out.push_back(std::filesystem::path("/usr/local/bin") / plain);
    return out;
}

// Replaces the whole list rather than adding to it. Nothing is cached, so the next
// locate_media_tool call already sees the change.
void set_media_tool_dirs_for_testing(std::vector<std::filesystem::path> dirs) {
    std::lock_guard lock(g_test_dirs_mutex);
    g_test_dirs = std::move(dirs);
}

std::string locate_media_tool(std::string_view name) {
    std::vector<std::filesystem::path> candidates;
    {
        // The lock covers just the copying of the paths; the file checks below run without it.
        std::lock_guard lock(g_test_dirs_mutex);
        for (const auto& dir : g_test_dirs) candidates.push_back(dir / std::string(name));
    }
    auto usual = media_tool_candidates(name, executable_dir(), build_binaries_parent());
    candidates.insert(candidates.end(), usual.begin(), usual.end());
    for (const auto& c : candidates)
        if (is_regular(c)) return c.string();
    return std::string(name);
}

// Replacing invalid sequences first means every character is one lead byte plus its continuation
// bytes (10xxxxxx), so the cut falls between characters. For "aéb" and a limit of 2, `i` goes to 1
// and then 3, keeping "aé" in three bytes.
std::string utf8_lossy_prefix(std::string_view bytes, std::size_t max_chars) {
    std::string text = utf8_lossy(bytes);
    std::size_t chars = 0, i = 0;
    while (i < text.size() && chars < max_chars) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        ++chars;
    }
    text.resize(i);
    return text;
}

// Waits for the tool to finish and returns its output only after a successful exit. Successful
// runs may return no bytes, which the frame samplers pass on as an empty frame.
Result<std::string> run_media_tool(std::string_view name, const std::vector<std::string>& args,
                                   std::chrono::milliseconds time_limit) {
    std::vector<std::string> argv{locate_media_tool(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    CaptureLimits limits;
    limits.time_limit = time_limit;
    auto run = run_captured(argv, limits);
    if (!run) return fail("Cannot run {}: {}", name, run.error());
    // The time limit and the overflow are tested before the exit status, so a run stopped by
    // either reports that cause rather than whatever the tool had written to standard error.
    if (run->timed_out) return fail("{} timed out", name);
    if (run->out_overflow) return fail("{} wrote more output than expected", name);
    if (!exited_successfully(run->status)) return fail(utf8_lossy_prefix(run->err, kErrorChars));
    return std::move(run->out);
}

Result<VideoProbe> parse_video_probe(std::string_view json_text) {
    Json doc;
    try {
        doc = Json::parse(json_text);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    VideoProbe probe;
    // Stays null unless the document is an object whose "streams" array starts with an object, so
    // any other shape ends in the same "No readable video stream" failure.
    const Json* stream = nullptr;
    if (doc.is_object()) {
        auto streams = doc.find("streams");
        if (streams != doc.end() && streams->is_array() && !streams->empty() && (*streams)[0].is_object())
            stream = &(*streams)[0];
    }
    auto w = stream ? positive_integer(*stream, "width") : std::nullopt;
    auto h = stream ? positive_integer(*stream, "height") : std::nullopt;
    // Past this check `stream` is set, which also proves that `doc` is an object; the lookups
    // below rely on both.
    if (!w || !h || *w == 0 || *h == 0) return fail("No readable video stream");
    probe.width = *w;
    probe.height = *h;

    std::optional<double> duration;
    auto format = doc.find("format");
    if (format != doc.end() && format->is_object()) {
        auto d = format->find("duration");
        // The duration is read only when it is a JSON string; a bare number counts as missing and
        // fails the probe.
        if (d != format->end() && d->is_string()) duration = parse_double(d->get_ref<const std::string&>());
    }
    if (!duration || !(*duration > 0) || !std::isfinite(*duration)) return fail("Video has no readable duration");
    probe.duration = *duration;

    // The rate is optional, unlike size and duration: 24 stays whenever the text is missing or
    // unusable. "30000/1001" gives about 29.97, while "0/0" fails the test on the denominator and
    // keeps 24.
    probe.frame_rate = 24;
    auto rate = stream->find("r_frame_rate");
    if (rate != stream->end() && rate->is_string()) {
        std::string_view text = rate->get_ref<const std::string&>();
        auto slash = text.find('/');
        if (slash != std::string_view::npos) {
            auto num = parse_double(text.substr(0, slash)), den = parse_double(text.substr(slash + 1));
            if (num && den && *den > 0) {
                double q = *num / *den;
                if (std::isfinite(q) && q > 0) probe.frame_rate = q;
            }
        }
    }
    return probe;
}

// Selecting v:0 limits the stream list to the first video stream, the element parse_video_probe
// reads.
Result<VideoProbe> probe_video(const std::filesystem::path& source, std::chrono::milliseconds time_limit) {
    auto out = TRY(run_media_tool("ffprobe",
                                  {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                   "stream=width,height,r_frame_rate:format=duration", "-of", "json", source.string()},
                                  time_limit));
    return parse_video_probe(out);
}

Result<std::vector<std::vector<std::uint8_t>>> sample_thumbnails(const std::filesystem::path& source,
                                                                 std::chrono::milliseconds time_limit) {
    return split_thumbnails(TRY(run_media_tool("ffmpeg", thumbnail_args(source), time_limit)));
}

// The result's `frames` has one entry for each entry of `seconds`, in the same order. The scratch
// names depend only on the index, so runs that overlap in time need different scratch directories.
Result<ScreenSamples> sample_thumbnails_and_frames(const std::filesystem::path& source,
                                                   const std::vector<double>& seconds,
                                                   const std::filesystem::path& scratch_dir,
                                                   std::chrono::milliseconds time_limit) {
    // One decoding pass feeds every output. Each sample's branch of the graph keeps the first
    // frame at or after its time (trim compares as a seek does, to the microsecond), so each frame
    // is sample_video_frame's; the frames before it and after it are dropped before any
    // conversion, and the branch ends after its frame.
    std::string graph = fmt::format("[0:v:0]split={}[t]", seconds.size() + 1);
    // Two times give "split=3[t][s0][s1]": one branch for the thumbnails and one for each sample,
    // matching the labels used below.
    for (std::size_t k = 0; k < seconds.size(); ++k) graph += fmt::format("[s{}]", k);
    // The thumbnails' scaler works in slices: one thread alone holds the whole pass up.
    graph += ";[t]scale=64:64:threads=4[thumbs]";
    for (std::size_t k = 0; k < seconds.size(); ++k)
        graph += fmt::format(";[s{0}]trim=start={1:.6f},trim=end_frame=1[f{0}]", k, seconds[k]);
    // Without "-y" ffmpeg would not simply overwrite a sample file already present under the same
    // name.
    std::vector<std::string> args{"-y",  "-v",   "error",    "-i",        source.string(), "-filter_complex",
                                  graph, "-map", "[thumbs]", "-fps_mode", "passthrough",   "-frames:v",
                                  "600", "-f",   "rawvideo", "-pix_fmt",  "rgb24",         "pipe:1"};
    std::vector<std::filesystem::path> files;
    for (std::size_t k = 0; k < seconds.size(); ++k) {
        files.push_back(scratch_dir / fmt::format(".sample-{}.rgb", k));
        // Each "-map" group belongs to the output path that ends it, so the options must be
        // repeated for every file.
        args.insert(args.end(), {"-map", fmt::format("[f{}]", k), "-fps_mode", "passthrough", "-frames:v", "1", "-f",
                                 "rawvideo", "-pix_fmt", "rgb24", files.back().string()});
    }
    // Removes the files on every return, including the early ones inside TRY. It holds a reference
    // to `files` and must therefore be declared after it, so that it is destroyed first.
    struct RemoveFiles {
        const std::vector<std::filesystem::path>& files;
        ~RemoveFiles() {
            std::error_code ignored;
            for (const auto& f : files) std::filesystem::remove(f, ignored);
        }
    } remove_files{files};
    ScreenSamples samples;
    samples.thumbnails = split_thumbnails(TRY(run_media_tool("ffmpeg", args, time_limit)));
    for (const auto& f : files) {
        // No frame at or after the time: the output stays empty (or is never opened).
        std::error_code ec;
        if (!std::filesystem::exists(f, ec)) {
            // The empty entry keeps later frames at the index of their own time.
            samples.frames.emplace_back();
            continue;
        }
        samples.frames.push_back(TRY(read_file(f)));
    }
    return samples;
}

// Placing "-ss" before the input makes it an input seek. Six decimals give the same microsecond
// precision as the trim filter in sample_thumbnails_and_frames.
Result<std::string> sample_video_frame(const std::filesystem::path& source, double seconds,
                                       std::chrono::milliseconds time_limit) {
    return run_media_tool("ffmpeg", raw_frame_args({"-v", "error", "-ss", fmt::format("{:.6f}", seconds)}, source),
                          time_limit);
}

// The negative "-sseof" value counts from the end of the input, so decoding starts 0.05 seconds
// before it and the first frame found there is returned.
Result<std::string> sample_last_frame(const std::filesystem::path& source, std::chrono::milliseconds time_limit) {
    return run_media_tool("ffmpeg", raw_frame_args({"-v", "error", "-sseof", "-0.05"}, source), time_limit);
}

}  // namespace tovalin
