#include "media/keying.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

#include "core/child_process.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"

namespace tovalin {

namespace {

constexpr std::size_t kLogErrorChars = 2400;
constexpr std::size_t kMaxProgressLine = 64 * 1024;

std::string distance_term(const ScreenColour& c) {
    return fmt::format("clip((sqrt(pow(r(X,Y)-{},2)+pow(g(X,Y)-{},2)+pow(b(X,Y)-{},2))-34)/48,0,1)", c.r, c.g, c.b);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

void report_encoding(const MediaProgress& progress, const StageWeights& weights, double f) {
    if (!progress) return;
    auto counts = encoding_progress(weights, f);
    progress("encoding", counts.done, counts.total, false);
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Wakes and joins the progress reader on every road out of a keying run.
class ReaderThread {
public:
    ReaderThread(int fd, ProgressChannel& channel) : m_fd(fd) {
        m_wake = ::eventfd(0, EFD_CLOEXEC);
        m_thread = std::thread([this, &channel] { ffmpeg_progress_reader(m_fd, m_wake, channel); });
    }
    ~ReaderThread() {
        std::uint64_t one = 1;
        if (m_wake >= 0) (void)!::write(m_wake, &one, sizeof one);
        if (m_thread.joinable()) m_thread.join();
        if (m_wake >= 0) ::close(m_wake);
        ::close(m_fd);
    }
    ReaderThread(const ReaderThread&) = delete;
    ReaderThread& operator=(const ReaderThread&) = delete;

private:
    int m_fd;
    int m_wake = -1;
    std::thread m_thread;
};

std::string log_start(const std::filesystem::path& log) {
    auto text = read_file_prefix(log, kLogErrorChars * 4);
    if (!text) return {};
    // Only a cut inside the last character is forgiven: the rest must be UTF-8.
    std::string_view view = *text;
    for (std::size_t cut = 0; cut < 4 && cut <= view.size(); ++cut)
        if (is_valid_utf8(view.substr(0, view.size() - cut)))
            return utf8_lossy_prefix(view.substr(0, view.size() - cut), kLogErrorChars);
    return {};
}

}  // namespace

std::string build_keying_filter_graph(std::size_t settle_index, std::string_view clip_key,
                                      const std::vector<ScreenColour>& palette, ChromaScreen screen,
                                      KeyingGraphOrder order) {
    std::string trim =
        settle_index > 0 ? fmt::format("trim=start_frame={},setpts=PTS-STARTPTS,", settle_index) : std::string();
    std::string crop = clip_key == "sleep_loop" ? std::string() : "crop=w='min(iw,ih)':h='min(iw,ih)',";
    std::string distance;
    for (const auto& c : palette)
        distance = distance.empty() ? distance_term(c) : fmt::format("min({},{})", distance, distance_term(c));
    const bool blue = screen == ChromaScreen::Blue;
    std::string hue =
        blue ? "clip((52-(b(X,Y)-max(r(X,Y),g(X,Y))))/34,0,1)" : "clip((52-(g(X,Y)-max(r(X,Y),b(X,Y))))/34,0,1)";
    std::string despill = blue ? "despill=type=blue:mix=0.42:expand=0.12:blue=-1:alpha=0"
                               : "despill=type=green:mix=0.42:expand=0.12:green=-1:alpha=0";
    std::string rate = fmt::format("fps={},", kKeyedFramesPerSecond);
    std::string chain = fmt::format(
        "{}{}{}format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='255*min({},{})',{},split[rgb][alpha];"
        "[alpha]alphaextract,gblur=sigma=1.2[matte];[rgb][matte]alphamerge,format=bgra[vout]",
        trim, crop, order == KeyingGraphOrder::RateFirst ? rate : std::string(), distance, hue, despill);
    replace_all(chain, "[vout]", "[keyed]");
    return fmt::format(
        "{};[keyed]{}scale=w='min(512,iw)':h='min(512,ih)':force_original_aspect_ratio=decrease:flags=lanczos,"
        "format=rgba[vout]",
        chain, order == KeyingGraphOrder::RateLast ? rate : std::string());
}

StageWeights keying_stage_weights(const VideoProbe& probe, std::string_view clip_key, double start_seconds) {
    double w = double(probe.width), h = double(probe.height);
    if (clip_key != "sleep_loop") w = h = std::min(w, h);
    const double d = std::max(probe.duration - start_seconds, 0.1);
    const double mp = std::max(w * h / 1'000'000.0, 0.01);
    const double n = std::max(std::ceil(8 * d), 1.0);
    const double s = std::min(512.0 / std::max({w, h, 1.0}), 1.0);
    const double out = std::max(mp * s * s, 0.01);
    return {0.2, 4.6 * mp * d, 0.37 * n * out, 0.07 * n * out};
}

ProgressCounts encoding_progress(const StageWeights& w, double f) {
    return {progress_units(1000 * (w.sampling + std::min(1.0, f) * w.encoding)),
            std::max<std::uint64_t>(1, progress_units(1000 * (w.sampling + w.encoding + w.framing + w.verifying)))};
}

std::optional<std::uint64_t> parse_progress_line(std::string_view line) {
    constexpr std::string_view key = "out_time_us=";
    if (!line.starts_with(key)) return std::nullopt;
    line.remove_prefix(key.size());
    while (!line.empty() && std::strchr(" \t\n\v\f\r", line.front())) line.remove_prefix(1);
    while (!line.empty() && std::strchr(" \t\n\v\f\r", line.back())) line.remove_suffix(1);
    if (!line.empty() && line.front() == '+') line.remove_prefix(1);
    if (line.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : line) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = std::uint64_t(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

void ProgressChannel::send(std::uint64_t value) {
    std::lock_guard lock(m_mutex);
    m_values.push_back(value);
}

std::vector<std::uint64_t> ProgressChannel::take_all() {
    std::lock_guard lock(m_mutex);
    std::vector<std::uint64_t> out(m_values.begin(), m_values.end());
    m_values.clear();
    return out;
}

void ffmpeg_progress_reader(int fd, int wake_fd, ProgressChannel& channel) {
    char buffer[8192];
    std::string line;
    bool overlong = false;
    auto finish_line = [&] {
        if (!overlong) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // A line that is not UTF-8 is skipped; reading goes on so the writer never stalls.
            if (is_valid_utf8(line))
                if (auto v = parse_progress_line(line)) channel.send(*v);
        }
        line.clear();
        overlong = false;
    };
    for (;;) {
        pollfd set[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        int r = ::poll(set, wake_fd >= 0 ? 2 : 1, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (wake_fd >= 0 && set[1].revents) return;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        if (n == 0) return;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') {
                finish_line();
            } else if (!overlong) {
                if (line.size() >= kMaxProgressLine) {
                    overlong = true;
                    line.clear();
                } else {
                    line.push_back(buffer[i]);
                }
            }
        }
    }
}

Result<std::vector<std::string>> list_keyed_png_frames(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    if (ec) return fail(ec.message());
    std::vector<std::string> names;
    for (; it != end; it.increment(ec)) {
        if (ec) return fail(ec.message());
        std::string name = it->path().filename().native();
        if (name.size() != 8 || !name.ends_with(".png")) continue;
        if (!std::all_of(name.begin(), name.begin() + 4, [](char c) { return c >= '0' && c <= '9'; })) continue;
        names.push_back(std::move(name));
    }
    if (ec) return fail(ec.message());
    std::sort(names.begin(), names.end());
    return names;
}

Result<ConvertedFrames> key_video(const VideoKeyingJob& job) {
    const std::string source = job.source.native();
    if (!is_valid_utf8(source)) return fail("Invalid source path");
    DebugLog::session.write(fmt::format("[native] keying-start clip={} input={} ffmpeg={} ffprobe={}", job.clip_key,
                                        source, locate_media_tool("ffmpeg"), locate_media_tool("ffprobe")));
    auto probe = TRY(probe_video(job.source, job.tool_limit));
    const auto [W, H, D, r] = probe;
    DebugLog::session.write(
        fmt::format("[native] keying-probed clip={} {}x{} duration_s={:.2f} fps={:.2f}", job.clip_key, W, H, D, r));
    if (job.progress) job.progress("sampling", std::nullopt, std::nullopt, true);

    auto thumbs = TRY(sample_thumbnails(job.source, job.tool_limit));
    const std::size_t settle = settle_screen_frame(thumbs, job.hint, r);

    // Three full-size samples: where the screen has settled, the middle and the end.
    const double t0 = std::max(double(settle) / r, 0.0), t1 = std::max(t0, D * 0.5), t2 = std::max(t0, D - 1 / r);
    // A time past the last frame yields nothing; the last frame stands in. In a very short clip
    // the middle time can already lie there.
    std::vector<std::string> samples;
    for (double t : {t0, t1}) {
        auto s = sample_video_frame(job.source, t, job.tool_limit);
        if (!s) return fail(s.error());
        if (s->empty() && t > t0) s = sample_last_frame(job.source, job.tool_limit);
        if (!s) return fail(s.error());
        samples.push_back(std::move(*s));
    }
    auto last = sample_video_frame(job.source, t2, job.tool_limit);
    if (!last || last->empty()) last = sample_last_frame(job.source, job.tool_limit);
    if (!last) return fail(last.error());
    samples.push_back(std::move(*last));
    // Frames of more than 2^32 pixels a side never reach here: ffmpeg cannot produce them.
    const double frame_bytes = double(W) * double(H) * 3;
    std::optional<ChromaScreen> screen;
    std::vector<ScreenColour> colours;
    for (const auto& s : samples) {
        if (double(s.size()) < frame_bytes) return fail("Could not sample frames for the chroma-screen palette");
        auto pixels = bytes_of(s).first(std::size_t(frame_bytes));
        if (!screen) {
            screen = vote_chroma_screen(pixels, std::uint32_t(W), std::uint32_t(H), job.hint);
            if (!screen) return fail(kNoChromaScreenText);
        }
        auto found = detect_chroma_screen(pixels, std::uint32_t(W), std::uint32_t(H), *screen);
        colours.insert(colours.end(), found.begin(), found.end());
    }
    auto palette = merge_screen_palette(colours);
    if (palette.empty()) return fail(kNoChromaScreenText);
    const std::string graph = build_keying_filter_graph(settle, job.clip_key, palette, *screen, job.order);

    std::error_code ec;
    std::filesystem::create_directories(job.work_dir, ec);
    if (ec) return fail(ec.message());
    const auto log_path = job.work_dir / "encoding.log";
    int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (log_fd < 0) return fail(std::strerror(errno));

    const double start = r > 0 ? double(settle) / r : 0;
    const double expected_us = std::max((D - start) * 1'000'000.0, 1.0);
    const std::uint64_t expected = expected_us >= 18446744073709551616.0 ? UINT64_MAX : std::uint64_t(expected_us);
    const StageWeights weights = keying_stage_weights(probe, job.clip_key, start);
    report_encoding(job.progress, weights, 0);

    std::vector<std::string> argv{locate_media_tool("ffmpeg"),
                                  "-nostdin",
                                  "-v",
                                  "error",
                                  "-n",
                                  "-progress",
                                  "pipe:1",
                                  "-nostats",
                                  "-i",
                                  source,
                                  "-filter_complex",
                                  graph,
                                  "-map",
                                  "[vout]",
                                  "-an",
                                  "-c:v",
                                  "png",
                                  "-pix_fmt",
                                  "rgba",
                                  "-start_number",
                                  "0",
                                  (job.work_dir / "%04d.png").string()};
    auto spawned = ChildProcess::spawn(argv, ChildStream::pipe(), ChildStream::to_fd(log_fd));
    ::close(log_fd);
    if (!spawned) return fail("Cannot run FFmpeg: {}", spawned.error());
    ChildProcess child = std::move(*spawned);
    int out_fd = child.take_stdout();
    if (out_fd < 0) return fail("Cannot read FFmpeg progress");

    int status = 0;
    {
        ProgressChannel channel;
        ReaderThread reader(out_fd, channel);
        const auto started = std::chrono::steady_clock::now();
        for (;;) {
            for (std::uint64_t v : channel.take_all())
                report_encoding(job.progress, weights, double(v) / double(expected));
            auto state = child.try_wait();
            if (state && *state) {
                status = **state;
                break;
            }
            if (!state || std::chrono::steady_clock::now() - started >= job.keying_limit) {
                child.kill_group();
                child.wait();
                return fail("WebP conversion timed out");
            }
            std::this_thread::sleep_for(job.poll_interval);
        }
    }
    if (!exited_successfully(status)) return fail("WebP conversion failed: {}", log_start(log_path));
    report_encoding(job.progress, weights, 1);

    auto names = TRY(list_keyed_png_frames(job.work_dir));
    if (names.empty()) return fail("Conversion produced no frames");
    auto frames = finish_keyed_frames(names, job.work_dir, job.work_dir, *screen, weights, job.progress);
    if (!frames) return fail(frames.error());
    DebugLog::session.write(fmt::format("[native] keying-done clip={} frames={} size={}x{}", job.clip_key,
                                        frames->frames.size(), frames->width, frames->height));
    DebugLog::keying.write(fmt::format("{} video_s={:.2f} frames={} size={}x{}", job.clip_key, D, frames->frames.size(),
                                       frames->width, frames->height));
    std::filesystem::remove(log_path, ec);
    return frames;
}

}  // namespace tovalin
