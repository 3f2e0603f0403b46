#include "media/keying.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <latch>
#include <map>
#include <memory>
#include <semaphore>
#include <thread>

#include "core/child_process.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "media/parallel.hpp"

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

// Reads a descriptor through a buffer: the frame streams between the tools and the matte.
class FdReader {
public:
    explicit FdReader(int fd) : m_fd(fd), m_buffer(64 * 1024) {}

    // False at the end of the stream or a read error before `size` bytes.
    bool read_exact(std::uint8_t* out, std::size_t size) {
        while (size > 0) {
            // A long read with nothing buffered goes straight into its destination.
            if (m_pos == m_len && size >= m_buffer.size()) {
                ssize_t n = ::read(m_fd, out, size);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return false;
                out += n;
                size -= std::size_t(n);
                continue;
            }
            if (m_pos == m_len && !fill()) return false;
            std::size_t n = std::min(size, m_len - m_pos);
            std::memcpy(out, m_buffer.data() + m_pos, n);
            m_pos += n;
            out += n;
            size -= n;
        }
        return true;
    }
    // One line without its "\n"; nullopt at the end or past `max` bytes.
    std::optional<std::string> line(std::size_t max) {
        std::string text;
        for (;;) {
            if (m_pos == m_len && !fill()) return std::nullopt;
            char c = char(m_buffer[m_pos++]);
            if (c == '\n') return text;
            if (text.size() >= max) return std::nullopt;
            text.push_back(c);
        }
    }
    bool at_end() { return m_pos == m_len && !fill(); }

private:
    bool fill() {
        for (;;) {
            ssize_t n = ::read(m_fd, m_buffer.data(), m_buffer.size());
            if (n > 0) {
                m_pos = 0;
                m_len = std::size_t(n);
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
    }

    int m_fd;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_pos = 0, m_len = 0;
};

// Frames as the tools hand them over: PAM images of 8-bit RGBA, one after another.
constexpr std::uint32_t kMaxStreamSide = 1 << 15;
constexpr int kFramePipeBytes = 1 << 20;
// Decoded frames read ahead of the matte: enough that the decoder rarely waits.
constexpr std::size_t kDecodedInFlight = 3;

enum class FrameRead { Frame, End, Broken };

FrameRead read_pam_frame(FdReader& in, RgbaFrame& frame) {
    if (in.at_end()) return FrameRead::End;
    auto magic = in.line(16);
    if (!magic || *magic != "P7") return FrameRead::Broken;
    std::uint64_t width = 0, height = 0, depth = 0, maxval = 0;
    std::string tuple;
    for (int lines = 0;; ++lines) {
        auto line = in.line(128);
        if (!line || lines > 16) return FrameRead::Broken;
        if (*line == "ENDHDR") break;
        auto space = line->find(' ');
        if (space == std::string::npos) return FrameRead::Broken;
        std::string_view key = std::string_view(*line).substr(0, space),
                         value = std::string_view(*line).substr(space + 1);
        if (key == "TUPLTYPE") {
            tuple = value;
            continue;
        }
        std::uint64_t number = 0;
        if (value.empty() || value.size() > 9) return FrameRead::Broken;
        for (char c : value) {
            if (c < '0' || c > '9') return FrameRead::Broken;
            number = number * 10 + std::uint64_t(c - '0');
        }
        if (key == "WIDTH")
            width = number;
        else if (key == "HEIGHT")
            height = number;
        else if (key == "DEPTH")
            depth = number;
        else if (key == "MAXVAL")
            maxval = number;
    }
    if (depth != 4 || maxval != 255 || tuple != "RGB_ALPHA" || width == 0 || height == 0 || width > kMaxStreamSide ||
        height > kMaxStreamSide)
        return FrameRead::Broken;
    if (frame.width != width || frame.height != height) frame = RgbaFrame(std::uint32_t(width), std::uint32_t(height));
    return in.read_exact(frame.pixels.data(), frame.pixels.size()) ? FrameRead::Frame : FrameRead::Broken;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

bool write_pam_frame(int fd, const RgbaFrame& frame) {
    std::string header = fmt::format("P7\nWIDTH {}\nHEIGHT {}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                                     frame.width, frame.height);
    return write_all(fd, reinterpret_cast<const std::uint8_t*>(header.data()), header.size()) &&
           write_all(fd, frame.pixels.data(), frame.pixels.size());
}

// Frames handed from one thread to another with a fixed number of buffers: full ones wait to be
// taken, free ones to be filled again. Either side closes its end to stop the other.
class FrameQueue {
public:
    explicit FrameQueue(std::size_t buffers = kDecodedInFlight) : m_free(buffers) {}

    // A buffer to fill; nullopt once the taker has closed.
    std::optional<RgbaFrame> take_free() { return take(m_free, m_free_closed, false); }
    void put_free(RgbaFrame frame) { put(m_free, std::move(frame)); }
    void close_free() { close(m_free_closed); }
    // The next full frame; nullopt once the filler has closed and all are taken.
    std::optional<RgbaFrame> take_full() { return take(m_full, m_full_closed, true); }
    void put_full(RgbaFrame frame) { put(m_full, std::move(frame)); }
    void close_full() { close(m_full_closed); }

private:
    // A closed queue still hands out what it holds only when `drain` says so.
    std::optional<RgbaFrame> take(std::deque<RgbaFrame>& from, const bool& closed, bool drain) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return closed || !from.empty(); });
        if (from.empty() || (closed && !drain)) return std::nullopt;
        RgbaFrame frame = std::move(from.front());
        from.pop_front();
        return frame;
    }
    void put(std::deque<RgbaFrame>& to, RgbaFrame frame) {
        {
            std::lock_guard lock(m_mutex);
            to.push_back(std::move(frame));
        }
        m_changed.notify_all();
    }
    void close(bool& closed) {
        {
            std::lock_guard lock(m_mutex);
            closed = true;
        }
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<RgbaFrame> m_free, m_full;
    bool m_free_closed = false, m_full_closed = false;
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

namespace {

std::string trim_piece(std::size_t settle_index) {
    return settle_index > 0 ? fmt::format("trim=start_frame={},setpts=PTS-STARTPTS,", settle_index) : std::string();
}

std::string crop_piece(std::string_view clip_key) {
    return clip_key == "sleep_loop" ? std::string() : "crop=w='min(iw,ih)':h='min(iw,ih)',";
}

std::string despill_piece(ChromaScreen screen) {
    return screen == ChromaScreen::Blue ? "despill=type=blue:mix=0.42:expand=0.12:blue=-1:alpha=0"
                                        : "despill=type=green:mix=0.42:expand=0.12:green=-1:alpha=0";
}

constexpr std::string_view kMatteBlur =
    ",split[rgb][alpha];[alpha]alphaextract,gblur=sigma=1.2[matte];[rgb][matte]alphamerge,format=bgra";
constexpr std::string_view kSizeCap =
    "scale=w='min(512,iw)':h='min(512,ih)':force_original_aspect_ratio=decrease:flags=lanczos,format=rgba";

}  // namespace

std::string build_keying_filter_graph(std::size_t settle_index, std::string_view clip_key,
                                      const std::vector<ScreenColour>& palette, ChromaScreen screen,
                                      KeyingGraphOrder order) {
    std::string distance;
    for (const auto& c : palette)
        distance = distance.empty() ? distance_term(c) : fmt::format("min({},{})", distance, distance_term(c));
    std::string hue = screen == ChromaScreen::Blue ? "clip((52-(b(X,Y)-max(r(X,Y),g(X,Y))))/34,0,1)"
                                                   : "clip((52-(g(X,Y)-max(r(X,Y),b(X,Y))))/34,0,1)";
    std::string rate = fmt::format("fps={},", kKeyedFramesPerSecond);
    std::string chain = fmt::format(
        "{}{}{}format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='255*min({},{})',{}{}[vout]",
        trim_piece(settle_index), crop_piece(clip_key), order == KeyingGraphOrder::RateFirst ? rate : std::string(),
        distance, hue, despill_piece(screen), kMatteBlur);
    replace_all(chain, "[vout]", "[keyed]");
    return fmt::format("{};[keyed]{}{}[vout]", chain, order == KeyingGraphOrder::RateLast ? rate : std::string(),
                       kSizeCap);
}

namespace {

// The conversion to RGBA is the decoding run's one serial step per frame; in slices on a few
// threads it keeps up with the decoder (the pixels are the same either way).
std::string decoding_stage(std::size_t settle_index, std::string_view clip_key) {
    return fmt::format("{}{}fps={},scale=threads=4,format=rgba", trim_piece(settle_index), crop_piece(clip_key),
                       kKeyedFramesPerSecond);
}

}  // namespace

KeyingStages build_keying_stages(std::size_t settle_index, std::string_view clip_key, ChromaScreen screen) {
    return {decoding_stage(settle_index, clip_key),
            fmt::format("{}{}[keyed];[keyed]{}", despill_piece(screen), kMatteBlur, kSizeCap)};
}

void apply_keying_matte(std::span<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                        const std::vector<ScreenColour>& palette, ChromaScreen screen, std::uint32_t row_begin,
                        std::uint32_t row_end) {
    if (std::size_t(width) * height * 4 > pixels.size() || palette.empty()) return;
    // The tool's lookup clamps to the second-to-last column and row. Only those two edges take
    // another pixel's colour; every other pixel keeps its colour and gets its alpha, so rows
    // matted on other threads are only ever read where this writes nothing.
    const std::uint32_t last_x = width >= 2 ? width - 2 : 0, last_y = height >= 2 ? height - 2 : 0;
    const bool blue = screen == ChromaScreen::Blue;
    for (std::uint32_t y = row_begin; y < std::min(row_end, height); ++y) {
        std::uint8_t* row = pixels.data() + std::size_t(y) * width * 4;
        const std::uint8_t* from_row = pixels.data() + std::size_t(std::min(y, last_y)) * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* from = from_row + std::size_t(std::min(x, last_x)) * 4;
            const int r = from[0], g = from[1], b = from[2];
            const double lead = blue ? b - std::max(r, g) : g - std::max(r, b);
            double alpha = std::clamp((52 - lead) / 34, 0.0, 1.0);
            for (std::size_t i = 0; i < palette.size() && alpha > 0; ++i) {
                const int dr = r - int(palette[i].r), dg = g - int(palette[i].g), db = b - int(palette[i].b);
                const int d2 = dr * dr + dg * dg + db * db;
                // Distances of 82 or more give a term of 1, which leaves the alpha as it is; 34 or
                // less give 0. Both bounds are exact squares, so only the band between needs the
                // root, and the result is the expression's to the bit.
                if (d2 >= 82 * 82) continue;
                if (d2 <= 34 * 34) {
                    alpha = 0;
                    break;
                }
                alpha = std::min(alpha, std::clamp((std::sqrt(double(d2)) - 34) / 48, 0.0, 1.0));
            }
            std::uint8_t* to = row + std::size_t(x) * 4;
            if (from != to) {
                to[0] = std::uint8_t(r);
                to[1] = std::uint8_t(g);
                to[2] = std::uint8_t(b);
            }
            to[3] = std::uint8_t(255 * alpha);
        }
    }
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

namespace {

// What both ways of keying share once the palette is known.
struct KeyingRun {
    const VideoKeyingJob& job;
    const std::string& source;
    ChromaScreen screen;
    const std::vector<ScreenColour>& palette;
    std::size_t settle;
    std::filesystem::path log_path;
    int log_fd;
    StageWeights weights{};
    std::uint64_t expected = 1;  // microseconds of output
};

// Polls the keying tools every interval until all have ended, reporting the progress values
// read meanwhile. At the time limit, or when a state cannot be queried, every tool is killed
// and reaped. The wait statuses, in order, or nullopt after a kill.
std::optional<std::vector<int>> wait_for_tools(const KeyingRun& run, std::span<ChildProcess* const> tools,
                                               ProgressChannel& channel) {
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        for (std::uint64_t v : channel.take_all())
            report_encoding(run.job.progress, run.weights, double(v) / double(run.expected));
        std::vector<int> statuses;
        bool lost = false;
        for (ChildProcess* tool : tools) {
            auto state = tool->try_wait();
            if (!state)
                lost = true;
            else if (*state)
                statuses.push_back(**state);
        }
        if (!lost && statuses.size() == tools.size()) return statuses;
        if (lost || std::chrono::steady_clock::now() - started >= run.job.keying_limit) {
            for (ChildProcess* tool : tools) tool->kill_group();
            for (ChildProcess* tool : tools) tool->wait();
            return std::nullopt;
        }
        std::this_thread::sleep_for(run.job.poll_interval);
    }
}

// The whole graph in one tool run writing PNG frames, then finished from the files.
Result<ConvertedFrames> key_with_graph(const KeyingRun& run) {
    const auto& job = run.job;
    const std::string graph = build_keying_filter_graph(run.settle, job.clip_key, run.palette, run.screen, job.order);
    std::vector<std::string> argv{locate_media_tool("ffmpeg"),
                                  "-nostdin",
                                  "-v",
                                  "error",
                                  "-n",
                                  "-progress",
                                  "pipe:1",
                                  "-nostats",
                                  "-i",
                                  run.source,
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
    auto spawned = ChildProcess::spawn(
        argv, ChildStreams{ChildStream::pipe(), ChildStream::to_fd(run.log_fd), false, false, job.groups});
    if (!spawned) return fail("Cannot run FFmpeg: {}", spawned.error());
    ChildProcess child = std::move(*spawned);
    int out_fd = child.take_stdout();
    if (out_fd < 0) return fail("Cannot read FFmpeg progress");

    std::optional<std::vector<int>> statuses;
    {
        ProgressChannel channel;
        ReaderThread reader(out_fd, channel);
        ChildProcess* tools[] = {&child};
        statuses = wait_for_tools(run, tools, channel);
    }
    if (!statuses) return fail("WebP conversion timed out");
    if (!exited_successfully(statuses->front())) return fail("WebP conversion failed: {}", log_start(run.log_path));
    report_encoding(job.progress, run.weights, 1);

    auto names = TRY(list_keyed_png_frames(job.work_dir));
    if (names.empty()) return fail("Conversion produced no frames");
    return finish_keyed_frames(names, job.work_dir, job.work_dir, run.screen, run.weights, job.progress);
}

// A tool run's graph output, handed to standard output as RGBA PAM frames.
void add_pam_output(std::vector<std::string>& args, const std::string& graph) {
    args.insert(args.end(), {"-filter_complex", graph + "[vout]", "-map", "[vout]", "-an", "-f", "image2pipe", "-c:v",
                             "pam", "-pix_fmt", "rgba", "pipe:1"});
}

// How many finishing runs a program keying has (see key_in_program).
std::size_t finishing_run_count() {
    return std::max<std::size_t>(1, frame_workers() / 2);
}

// The first tool run of keying in the program: it trims, crops and samples the video and hands
// its RGBA frames over a pipe, its progress on descriptor 3, its errors to the log. Its frames
// are read as they come, from its start on, into a few buffers that go round again (enough
// that it rarely waits on the matte or the finishers); reading ends at the tool's end, or once
// the matte closes the free side. A run dropped before its end is killed, its reader ended.
struct DecodingRun {
    DecodingRun(ChildProcess process, std::size_t from)
        : tool(std::move(process)), settle(from), frames(kDecodedInFlight + finishing_run_count()) {
        const int fd = tool.take_stdout();
        if (fd < 0) return;
        reader = std::jthread([this, fd] {
            FdReader in(fd);
            for (;;) {
                auto frame = frames.take_free();
                if (!frame) break;
                FrameRead got = read_pam_frame(in, *frame);
                if (got == FrameRead::Broken) broken = true;
                if (got != FrameRead::Frame) break;
                frames.put_full(std::move(*frame));
            }
            frames.close_full();
            ::close(fd);
        });
    }
    DecodingRun(const DecodingRun&) = delete;
    DecodingRun& operator=(const DecodingRun&) = delete;
    ~DecodingRun() {
        if (!reader.joinable()) return;
        tool.kill_group();
        frames.close_free();
        reader.join();
    }

    ChildProcess tool;
    const std::size_t settle;  // the frame it starts from
    FrameQueue frames;
    std::atomic<bool> broken{false};  // a frame cut short or malformed
    std::jthread reader;              // not joinable when the frames could not be piped
};

Result<std::unique_ptr<DecodingRun>> start_decoding(const VideoKeyingJob& job, const std::string& source,
                                                    std::size_t settle, int log_fd) {
    std::vector<std::string> args{
        locate_media_tool("ffmpeg"), "-nostdin", "-v", "error", "-n", "-progress", "pipe:3", "-nostats", "-i", source};
    add_pam_output(args, decoding_stage(settle, job.clip_key));
    auto tool = ChildProcess::spawn(
        args, ChildStreams{ChildStream::pipe(), ChildStream::to_fd(log_fd), false, true, job.groups});
    if (!tool) return fail("Cannot run FFmpeg: {}", tool.error());
    // Room for a good part of a frame in the pipe, so the tool rarely waits for the next read.
    if (tool->stdout_fd() >= 0) (void)::fcntl(tool->stdout_fd(), F_SETPIPE_SZ, kFramePipeBytes);
    return std::make_unique<DecodingRun>(std::move(*tool), settle);
}

// The graph cut at its matte: the first tool run hands its RGBA frames over a pipe, the matte
// is computed here across the frame workers, the finishing runs blur, despill and cap them and
// hand them back, and each frame is finished and written as soon as it arrives. A few frames
// are in flight at a time, never the whole clip.
Result<ConvertedFrames> key_in_program(const KeyingRun& run, DecodingRun& decoding) {
    const auto& job = run.job;
    const KeyingStages stages = build_keying_stages(run.settle, job.clip_key, run.screen);
    std::vector<std::string> second{
        locate_media_tool("ffmpeg"), "-nostdin", "-v", "error", "-f", "pam_pipe", "-i", "pipe:0"};
    add_pam_output(second, stages.after);
    ChildProcess& decoder = decoding.tool;
    const int progress_fd = decoder.take_fd3();
    // The finishing filters take each frame alone, but one run of them is serial: it reads its
    // next frame only once it has filtered the last, and hands a frame back only once it has
    // part of the next one (or its input's end). So several runs, frames dealt in turn, each
    // written to and read back by threads of its own.
    const std::size_t finishers = finishing_run_count();
    std::vector<ChildProcess> finishing_runs;
    std::vector<int> matted_fds, finished_fds;
    auto close_all = [&] {
        if (progress_fd >= 0) ::close(progress_fd);
        for (auto* fds : {&matted_fds, &finished_fds})
            for (int fd : *fds)
                if (fd >= 0) ::close(fd);
    };
    // The first run logs with the decoder, as one finisher always did; each other run has a log
    // of its own, so a failure's text names it once.
    std::vector<std::filesystem::path> logs{run.log_path};
    struct RemoveLogs {
        std::vector<std::filesystem::path>& logs;
        ~RemoveLogs() {
            std::error_code ec;
            for (std::size_t j = 1; j < logs.size(); ++j) std::filesystem::remove(logs[j], ec);
        }
    } remove_logs{logs};
    for (std::size_t j = 0; j < finishers; ++j) {
        int log_fd = run.log_fd;
        if (j > 0) {
            logs.push_back(job.work_dir / fmt::format("encoding-{}.log", j));
            log_fd = ::open(logs.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (log_fd < 0) {
                close_all();
                return fail(std::strerror(errno));
            }
        }
        auto finisher = ChildProcess::spawn(
            second, ChildStreams{ChildStream::pipe(), ChildStream::to_fd(log_fd), true, false, job.groups});
        if (j > 0) ::close(log_fd);
        if (!finisher) {
            close_all();
            return fail("Cannot run FFmpeg: {}", finisher.error());
        }
        matted_fds.push_back(finisher->take_stdin());
        finished_fds.push_back(finisher->take_stdout());
        finishing_runs.push_back(std::move(*finisher));
    }
    if (!decoding.reader.joinable() || progress_fd < 0 || std::ranges::count(matted_fds, -1) ||
        std::ranges::count(finished_fds, -1)) {
        close_all();
        return fail("Cannot read FFmpeg progress");
    }

    // Room for a good part of a frame in each pipe, so a tool rarely waits for the next read.
    for (auto* fds : {&matted_fds, &finished_fds})
        for (int fd : *fds) (void)::fcntl(fd, F_SETPIPE_SZ, kFramePipeBytes);

    std::optional<std::vector<int>> statuses;
    std::atomic<bool> broken{false};
    // Frame index to its result; the indexes are checked for gaps once all runs have ended.
    std::map<std::size_t, WrittenFrame> written;
    std::vector<std::size_t> sent(finishers, 0), received(finishers, 0);
    {
        TaskPool pool;
        std::counting_semaphore<> slots(std::ptrdiff_t(pool.size() * 2));
        std::mutex written_mutex;
        FrameQueue& decoded = decoding.frames;
        // Handing over: each finisher is written to by a thread of its own, one frame at a time
        // (a box holding one), so a run busy filtering never holds up the matte or the others.
        // A write that fails (the run has died) closes the box, which ends the matte.
        std::vector<std::unique_ptr<FrameQueue>> boxes;
        for (std::size_t j = 0; j < finishers; ++j) boxes.push_back(std::make_unique<FrameQueue>(1));
        std::vector<std::jthread> writers;
        for (std::size_t j = 0; j < finishers; ++j)
            writers.emplace_back([&, j] {
                sigset_t pipe_signal;
                sigemptyset(&pipe_signal);
                sigaddset(&pipe_signal, SIGPIPE);
                // A write to a finisher that has died fails here instead of ending the process.
                pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
                while (auto frame = boxes[j]->take_full()) {
                    const bool ok = write_pam_frame(matted_fds[j], *frame);
                    decoded.put_free(std::move(*frame));
                    if (!ok) break;
                    ++sent[j];
                    boxes[j]->put_free({});
                }
                boxes[j]->close_free();
                ::close(matted_fds[j]);
            });
        // Matte: each frame matted in row bands on the pool, then to the finishers in turn.
        // Closing every box lets each run take its last frame and hand it back.
        std::jthread feeder([&] {
            for (std::size_t index = 0; auto frame = decoded.take_full(); ++index) {
                // Row bands taken in turn by the pool's workers (ahead of the queued encodings:
                // the finishers wait on this frame) and by this thread, so workers busy encoding
                // never hold the matte up. A worker that comes late finds no band left and
                // touches nothing: the frame is only reached through a band taken.
                struct Bands {
                    explicit Bands(std::uint32_t n) : count(n), done(n) {}
                    const std::uint32_t count;
                    std::atomic<std::uint32_t> next{0};
                    std::latch done;
                };
                auto bands =
                    std::make_shared<Bands>(std::uint32_t(std::min<std::size_t>(pool.size() * 2, frame->height)));
                auto matte = [bands, target = &*frame, &run] {
                    for (std::uint32_t band; (band = bands->next.fetch_add(1)) < bands->count;) {
                        const std::uint64_t h = target->height;
                        apply_keying_matte(target->pixels, target->width, target->height, run.palette, run.screen,
                                           std::uint32_t(h * band / bands->count),
                                           std::uint32_t(h * (band + 1) / bands->count));
                        bands->done.count_down();
                    }
                };
                for (std::size_t worker = 0; worker < pool.size(); ++worker) pool.submit_first(matte);
                matte();
                bands->done.wait();
                FrameQueue& box = *boxes[index % finishers];
                if (!box.take_free()) break;
                box.put_full(std::move(*frame));
            }
            decoded.close_free();
            for (auto& box : boxes) box->close_full();
        });
        // Finishing: each frame a finisher hands back is refined, encoded and written on the
        // pool under its place in the clip, at most two a worker in flight.
        std::vector<std::jthread> collectors;
        for (std::size_t j = 0; j < finishers; ++j)
            collectors.emplace_back([&, j] {
                FdReader in(finished_fds[j]);
                for (std::size_t index = j;; index += finishers) {
                    RgbaFrame frame;
                    FrameRead got = read_pam_frame(in, frame);
                    if (got == FrameRead::Broken) broken = true;
                    if (got != FrameRead::Frame) break;
                    ++received[j];
                    slots.acquire();
                    WrittenFrame* slot;
                    {
                        std::lock_guard lock(written_mutex);
                        slot = &written[index];
                    }
                    pool.submit([&, slot, index, frame = std::move(frame)]() mutable {
                        *slot = write_keyed_frame(std::move(frame), run.screen, job.work_dir, index);
                        slots.release();
                    });
                }
                ::close(finished_fds[j]);
            });
        {
            ProgressChannel channel;
            ReaderThread reader(progress_fd, channel);
            std::vector<ChildProcess*> tools{&decoder};
            for (auto& finisher : finishing_runs) tools.push_back(&finisher);
            statuses = wait_for_tools(run, tools, channel);
        }
        // Every tool has ended (or was killed): their pipes are at their end.
        decoding.reader.join();
        feeder.join();
        writers.clear();
        collectors.clear();
    }
    if (!statuses) return fail("WebP conversion timed out");
    // The decoder, then each finisher; a finisher dealt no frame (a clip shorter than the runs)
    // ends without output, which is no failure.
    for (std::size_t k = 0; k < statuses->size(); ++k) {
        const std::size_t j = k == 0 ? 0 : k - 1;
        if (k > 1 && sent[j] == 0) continue;
        if (!exited_successfully((*statuses)[k])) return fail("WebP conversion failed: {}", log_start(logs[j]));
    }
    // Each run hands back exactly the frames it was given, so the indexes have no gap.
    if (broken || decoding.broken || sent != received ||
        (!written.empty() && written.rbegin()->first + 1 != written.size()))
        return fail("WebP conversion failed: {}", log_start(run.log_path));
    report_encoding(job.progress, run.weights, 1);
    if (written.empty()) return fail("Conversion produced no frames");

    std::vector<WrittenFrame> in_order;
    in_order.reserve(written.size());
    for (auto& [index, frame] : written) in_order.push_back(std::move(frame));
    auto result = TRY(check_written_frames(in_order));
    MediaProgress finishing = keyed_finishing_progress(run.weights, job.progress);
    const std::uint64_t n = result.frames.size();
    if (finishing) {
        for (std::uint64_t k = 0; k <= n; ++k) finishing("framing", k, n, false);
    }
    TRY(verify_webp_frames(job.work_dir, result, finishing));
    return result;
}

}  // namespace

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

    // The thumbnails and the first, middle and end frames come from one decoding pass: a
    // source with few keyframes is decoded once instead of once per sample. The first frame is
    // the settle frame's sample unless the screen settles later, and the middle and end ones
    // unless the settle frame lies beyond them; only then is a frame taken on its own.
    std::error_code ec;
    std::filesystem::create_directories(job.work_dir, ec);
    if (ec) return fail(ec.message());
    const auto log_path = job.work_dir / "encoding.log";
    struct Log {
        std::filesystem::path path;
        int fd;
        bool keying = false;
        ~Log() {
            if (fd >= 0) ::close(fd);
            std::error_code ignored;
            // A run that ends before keying leaves no log behind.
            if (!keying) std::filesystem::remove(path, ignored);
        }
    } log{log_path, ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (log.fd < 0) return fail(std::strerror(errno));
    // Keying in the program decodes the video again from the frame where the screen has
    // settled, most often the first: that run starts on this guess now, so its start-up and
    // first frames overlap the sampling pass. A later settle frame replaces it; a failure
    // before keying ends it unused (a tool left unread is killed and reaped with its handle).
    std::unique_ptr<DecodingRun> decoding;
    if (job.method == VideoKeyingJob::Method::Program) {
        if (auto early = start_decoding(job, source, 0, log.fd)) decoding = std::move(*early);
    }
    const double mid = D * 0.5, end = D - 1 / r;
    auto sampled = TRY(sample_thumbnails_and_frames(job.source, {0.0, mid, end}, job.work_dir, job.tool_limit));
    const std::size_t settle = settle_screen_frame(sampled.thumbnails, job.hint, r);
    auto sample_at = [&](double t) { return sample_video_frame(job.source, t, job.tool_limit); };

    // Three full-size samples: where the screen has settled, the middle and the end.
    const double t0 = std::max(double(settle) / r, 0.0), t1 = std::max(t0, mid), t2 = std::max(t0, end);
    auto taken_at = [&](double t, double early, std::string& sample) -> Result<std::string> {
        if (t == early) return std::move(sample);
        return sample_at(t);
    };
    // A time past the last frame yields nothing; the last frame stands in. In a very short clip
    // the middle time can already lie there.
    std::vector<std::string> samples;
    const double early[] = {0.0, mid};
    for (std::size_t k = 0; k < 2; ++k) {
        const double t = k == 0 ? t0 : t1;
        auto s = taken_at(t, early[k], sampled.frames[k]);
        if (!s) return fail(s.error());
        if (s->empty() && t > t0) s = sample_last_frame(job.source, job.tool_limit);
        if (!s) return fail(s.error());
        samples.push_back(std::move(*s));
    }
    auto last = taken_at(t2, end, sampled.frames[2]);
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

    KeyingRun run{job, source, *screen, palette, settle, log_path, log.fd};
    const double start = r > 0 ? double(settle) / r : 0;
    const double expected_us = std::max((D - start) * 1'000'000.0, 1.0);
    run.expected = expected_us >= 18446744073709551616.0 ? UINT64_MAX : std::uint64_t(expected_us);
    run.weights = keying_stage_weights(probe, job.clip_key, start);
    report_encoding(job.progress, run.weights, 0);

    log.keying = true;
    auto keyed = [&]() -> Result<ConvertedFrames> {
        if (job.method == VideoKeyingJob::Method::Graph) return key_with_graph(run);
        if (decoding && decoding->settle != settle) {
            // The guessed run is of no use: it ends before the real one writes the log afresh.
            decoding.reset();
            if (::ftruncate(log.fd, 0) != 0 || ::lseek(log.fd, 0, SEEK_SET) != 0) return fail(std::strerror(errno));
        }
        if (!decoding) decoding = TRY(start_decoding(job, source, settle, log.fd));
        return key_in_program(run, *decoding);
    }();
    ::close(std::exchange(log.fd, -1));
    if (!keyed) return fail(keyed.error());
    auto frames = std::move(*keyed);
    DebugLog::session.write(fmt::format("[native] keying-done clip={} frames={} size={}x{}", job.clip_key,
                                        frames.frames.size(), frames.width, frames.height));
    DebugLog::keying.write(fmt::format("{} video_s={:.2f} frames={} size={}x{}", job.clip_key, D, frames.frames.size(),
                                       frames.width, frames.height));
    std::filesystem::remove(log_path, ec);
    return frames;
}

}  // namespace tovalin
