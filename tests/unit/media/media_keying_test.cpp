// The video path: probe parsing, tool lookup, the keying graph, progress weights and lines,
// real ffmpeg runs on small generated clips, and fake tools for the failure roads.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/child_process.hpp"
#include "core/fs.hpp"
#include "media/keying.hpp"
#include "media/tools.hpp"
#include "media/webp.hpp"
#include "support/process.hpp"
#include "support/result_text.hpp"

namespace tovalin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Creates a fresh directory under the system's temporary path. mkdtemp replaces the six X
// characters in place, so the pattern has to be a writable string, and after the call that string
// is the real path. The caller removes the directory.
fs::path make_temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "tovalin-keying-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Replaces the file's whole content. The stream is a temporary that closes at the end of its
// statement, so the bytes are on the file before its mode changes, and a script can be started at
// once: Linux refuses to execute a file that is still open for writing.
void write_text(const fs::path& p, const std::string& text, bool executable = false) {
    std::ofstream(p, std::ios::binary) << text;
    // This sets the whole mode instead of adding bits: 0700 + 0040 + 0004 gives 0744, so the owner
    // can run the file and others can read it.
    if (executable) fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

using testing::no_children_left;
using testing::not_running;
using testing::open_descriptor_count;

// The kernel lists one entry per thread of the process here, the calling thread included, so the
// count is at least 1 and is useful as a difference between two moments.
std::size_t thread_count() {
    std::size_t n = 0;
    for (auto& e : fs::directory_iterator("/proc/self/task")) (void)e, ++n;
    return n;
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        // The old value is copied before setenv runs, since setenv may invalidate the pointer that
        // getenv returned. A variable that was not set leaves m_old empty, which is different from
        // one set to an empty string.
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    // Puts the old value back, or removes the variable if there was none before. The void casts
    // give both branches the same type and drop the results.
    ~ScopedEnv() { m_old ? (void)::setenv(m_name, m_old->c_str(), 1) : (void)::unsetenv(m_name); }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

// Every report of a run, in order.
struct Reports {
    struct Report {
        std::string stage;
        // Either count may be absent. done_of skips a report without a done value, but the report
        // still takes its place in the order.
        std::optional<std::uint64_t> done, total;
        bool force;
    };
    std::mutex mutex;
    std::vector<Report> all;
    // Optional hook that sees each report just after it is stored. It runs with the mutex held, so
    // it must not report through the callback again: the mutex is not recursive and that would
    // deadlock.
    std::function<void(const Report&)> on_report;
    MediaProgress callback() {
        // The lambda holds a pointer to this object, so a Reports must stay in place and alive for
        // as long as the job can still report.
        return [this](std::string_view stage, std::optional<std::uint64_t> done, std::optional<std::uint64_t> total,
                      bool force) {
            std::lock_guard lock(mutex);
            all.push_back({std::string(stage), done, total, force});
            if (on_report) on_report(all.back());
        };
    }
    // Reads the list without taking the mutex, so it is for use after key_video has returned and
    // no more reports can arrive.
    std::vector<std::uint64_t> done_of(std::string_view stage) {
        std::vector<std::uint64_t> out;
        for (auto& r : all)
            if (r.stage == stage && r.done) out.push_back(*r.done);
        return out;
    }
};

// ---------- pure parts ----------

TEST(VideoProbe, ParsesSizeDurationAndRate) {
    // Builds a probe document with exactly one stream and one format object from their inner text,
    // so each case varies one field and keeps the rest valid.
    auto doc = [](std::string stream, std::string format) {
        return "{\"streams\":[{" + stream + "}],\"format\":{" + format + "}}";
    };
    const std::string size = "\"width\":360,\"height\":640";
    const std::string duration = "\"duration\":\"2.500000\"";
    // A rate counts only as a string holding a fraction with a usable numerator and denominator. A
    // zero or negative denominator, a missing slash, letters, a bare JSON number or no field at
    // all gives the fallback of 24 and does not fail the probe.
    struct Case {
        std::string json;
        double rate;
    } rates[] = {
        {doc(size + ",\"r_frame_rate\":\"30000/1001\"", duration), 30000.0 / 1001},
        {doc(size + ",\"r_frame_rate\":\"25/1\"", duration), 25},
        {doc(size + ",\"r_frame_rate\":\"0/0\"", duration), 24},
        {doc(size + ",\"r_frame_rate\":\"30000/0\"", duration), 24},
        {doc(size + ",\"r_frame_rate\":\"30/-1\"", duration), 24},
        {doc(size + ",\"r_frame_rate\":\"30\"", duration), 24},
        {doc(size + ",\"r_frame_rate\":\"abc/1\"", duration), 24},
        {doc(size + ",\"r_frame_rate\":30", duration), 24},
        {doc(size, duration), 24},
    };
    for (const auto& c : rates) {
        auto p = parse_video_probe(c.json);
        ASSERT_TRUE(p) << c.json << ": " << p.error();
        EXPECT_EQ(p->width, 360u);
        EXPECT_EQ(p->height, 640u);
        EXPECT_DOUBLE_EQ(p->duration, 2.5);
        EXPECT_DOUBLE_EQ(p->frame_rate, c.rate) << c.json;
    }
    // 30000/1001 has to be divided as floating point; integer division would give 29 and shift
    // every frame time computed from the rate.
    EXPECT_NEAR(parse_video_probe(rates[0].json)->frame_rate, 29.97002997, 1e-8);

    // Unlike the rate, size and duration have no fallback. A width or height that is missing, zero
    // or negative means no readable stream, and the duration must be a string holding a finite
    // number above zero, so the JSON number 2.5 is refused although its value would do.
    struct Failure {
        std::string json, error;
    } failures[] = {
        {doc("\"width\":0,\"height\":640", duration), "No readable video stream"},
        {doc("\"width\":-4,\"height\":640", duration), "No readable video stream"},
        {doc("\"width\":360", duration), "No readable video stream"},
        {"{\"streams\":[],\"format\":{" + duration + "}}", "No readable video stream"},
        {"{\"format\":{" + duration + "}}", "No readable video stream"},
        {doc(size, "\"duration\":2.5"), "Video has no readable duration"},
        {doc(size, "\"duration\":\"0\""), "Video has no readable duration"},
        {doc(size, "\"duration\":\"inf\""), "Video has no readable duration"},
        {doc(size, "\"duration\":\"N/A\""), "Video has no readable duration"},
        {doc(size, ""), "Video has no readable duration"},
    };
    for (const auto& f : failures) EXPECT_EQ(testing::error_text(parse_video_probe(f.json)), f.error) << f.json;
    // Text that is not JSON has to come back as an error result and not as an exception; the
    // wording is left open here.
    EXPECT_FALSE(parse_video_probe("not json"));
}

TEST(MediaToolLookup, CandidatesInOrderAndTheFirstRegularFileWins) {
    const fs::path exe = "/opt/app", build = "/src/tools";
    // The program's own directory comes first, with the plain name before the one carrying the
    // platform suffix. In the build directory's binaries folder the suffixed name comes first, and
    // /usr/local/bin closes the list.
    EXPECT_EQ(media_tool_candidates("ffmpeg", exe, build),
              (std::vector<fs::path>{"/opt/app/ffmpeg", "/opt/app/ffmpeg-x86_64-unknown-linux-gnu",
                                     "/src/tools/binaries/ffmpeg-x86_64-unknown-linux-gnu",
                                     "/src/tools/binaries/ffmpeg", "/usr/local/bin/ffmpeg"}));
    // A directory that is not known adds no candidates, which leaves the one fixed path.
    EXPECT_EQ(media_tool_candidates("ffprobe", std::nullopt, std::nullopt),
              (std::vector<fs::path>{"/usr/local/bin/ffprobe"}));

    auto dir = make_temp_dir();
    fs::create_directory(dir / "first");
    fs::create_directory(dir / "second");
    fs::create_directory(dir / "second" / "tovalin-tool");  // a directory is not a tool
    write_text(dir / "second" / "tovalin-other", "x", true);
    fs::create_symlink(dir / "second" / "tovalin-other", dir / "first" / "tovalin-other");
    // The directories set here stay in force for the whole process, so they are cleared again
    // below; otherwise later tests would look for their tools in a removed directory.
    set_media_tool_dirs_for_testing({dir / "first", dir / "second"});
    EXPECT_EQ(locate_media_tool("tovalin-tool"), "tovalin-tool");  // the bare name, for PATH
    // Both directories offer this name and the first one wins. The result is the path of the link
    // itself, not of the file it points to.
    EXPECT_EQ(locate_media_tool("tovalin-other"), (dir / "first" / "tovalin-other").string());  // link followed
    set_media_tool_dirs_for_testing({});
    fs::remove_all(dir);
}

TEST(KeyingGraph, PiecesFollowSettleIndexClipKeyPaletteAndScreen) {
    // The alpha is the smaller of two terms, each clipped to 0..1. The first grows with the
    // distance from the palette colour: at 0,71,187 it is (0 - 34) / 48, clipped to 0, so the
    // screen vanishes. The second falls as blue leads red and green: for 200,100,50 the lead is
    // -150 and (52 + 150) / 34 clips to 1, so the subject stays opaque. The inner quotes keep the
    // commas of the expression from ending the filter.
    const std::string blue_tail =
        "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='255*min(clip((sqrt(pow(r(X,Y)-0,2)+pow(g(X,Y)-71,2)+"
        "pow(b(X,Y)-187,2))-34)/48,0,1),clip((52-(b(X,Y)-max(r(X,Y),g(X,Y))))/34,0,1))',"
        "despill=type=blue:mix=0.42:expand=0.12:blue=-1:alpha=0,split[rgb][alpha];[alpha]alphaextract,"
        "gblur=sigma=1.2[matte];[rgb][matte]alphamerge,format=bgra[keyed];[keyed]";
    // min() against the input size means a frame is shrunk to fit 512 x 512 but not enlarged, and
    // the aspect ratio option keeps its shape.
    const std::string scale =
        "scale=w='min(512,iw)':h='min(512,ih)':force_original_aspect_ratio=decrease:flags=lanczos,format=rgba[vout]";
    // Without x and y the crop filter takes the centre, so this is the middle square of the frame.
    // It appears for wave and is absent for sleep_loop, which keeps the full frame.
    const std::string crop = "crop=w='min(iw,ih)':h='min(iw,ih)',";
    const std::vector<ScreenColour> one{{0, 71, 187}};

    EXPECT_EQ(build_keying_filter_graph(0, "wave", one, ChromaScreen::Blue), crop + "fps=8," + blue_tail + scale);
    // Settling at frame 7 drops frames 0 to 6. setpts then moves the first kept frame to time
    // zero; without it the stream would still begin at its old time when it reaches the fps
    // filter. With settle frame 0 both filters are left out.
    EXPECT_EQ(build_keying_filter_graph(7, "wave", one, ChromaScreen::Blue),
              "trim=start_frame=7,setpts=PTS-STARTPTS," + crop + "fps=8," + blue_tail + scale);
    EXPECT_EQ(build_keying_filter_graph(0, "sleep_loop", one, ChromaScreen::Blue), "fps=8," + blue_tail + scale);
    // With RateLast the fps filter moves behind the keying, so each source frame is keyed and the
    // surplus is dropped afterwards. The scale stays last in both orders.
    EXPECT_EQ(build_keying_filter_graph(3, "wave", one, ChromaScreen::Blue, KeyingGraphOrder::RateLast),
              "trim=start_frame=3,setpts=PTS-STARTPTS," + crop + blue_tail + "fps=8," + scale);

    // One palette colour's distance term, written with the same constants as in the blue graph
    // above.
    auto term = [](int r, int g, int b) {
        return fmt::format("clip((sqrt(pow(r(X,Y)-{},2)+pow(g(X,Y)-{},2)+pow(b(X,Y)-{},2))-34)/48,0,1)", r, g, b);
    };
    auto four =
        build_keying_filter_graph(0, "wave", {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}}, ChromaScreen::Green);
    // The expression's min() takes two arguments, so four colours need three nested calls and the
    // hue term a fourth. The smallest term wins, so a pixel near any one of the palette colours
    // turns transparent. On a green screen the hue term measures how far green leads the larger of
    // red and blue.
    EXPECT_NE(four.find("a='255*min(min(min(min(" + term(1, 2, 3) + "," + term(4, 5, 6) + ")," + term(7, 8, 9) + ")," +
                        term(10, 11, 12) + "),clip((52-(g(X,Y)-max(r(X,Y),b(X,Y))))/34,0,1))'"),
              std::string::npos)
        << four;
    EXPECT_NE(four.find(",despill=type=green:mix=0.42:expand=0.12:green=-1:alpha=0,split"), std::string::npos);
    // "[vout]" has six characters, so finding it first at size - 6 proves both that the graph ends
    // with it and that it occurs nowhere earlier.
    EXPECT_EQ(four.find("[vout]"), four.size() - 6);  // only the final output keeps the name
}

TEST(KeyingWeights, TallVideoFiveSeconds) {
    // wave keys the centred 1080 x 1080 square, 1.1664 megapixels, so encoding is 4.6 x 1.1664 x 5
    // s = 26.8272. Five seconds at 8 a second are 40 frames of 512 x 512, or 0.262144 megapixels
    // each: framing is 0.37 x 40 x 0.262144 = 3.8797312 and verifying 0.07 x 40 x 0.262144 =
    // 0.7340032.
    auto w = keying_stage_weights({1080, 1920, 5.0, 30.0}, "wave", 0);
    EXPECT_DOUBLE_EQ(w.sampling, 0.2);
    EXPECT_NEAR(w.encoding, 26.8272, 1e-9);
    EXPECT_NEAR(w.framing, 3.8797312, 1e-9);
    EXPECT_NEAR(w.verifying, 0.7340032, 1e-9);
    // Counts are thousandths of the weights, rounded. The four weights add up to 31.6409344, hence
    // the total of 31641. Half of the encoding gives 0.2 + 13.4136 = 13.6136, hence 13614. A
    // fraction above 1 counts as 1, while -1 makes the sum negative and ends at 0, not at the 200
    // of finished sampling.
    struct Case {
        double f;
        std::uint64_t done;
    } cases[] = {{0, 200}, {0.5, 13614}, {1, 27027}, {3, 27027}, {-1, 0}};
    for (auto c : cases) {
        auto counts = encoding_progress(w, c.f);
        EXPECT_EQ(counts.done, c.done) << c.f;
        EXPECT_EQ(counts.total, 31641u);
    }
    // sleep_loop keeps the whole frame; the start shortens the keyed length (never below 0.1 s).
    auto wide = keying_stage_weights({1920, 1080, 2.0, 30.0}, "sleep_loop", 0);
    // The full 1920 x 1080 area counts here; the centred square would give only 1080 x 1080.
    EXPECT_NEAR(wide.encoding, 4.6 * 1920 * 1080 / 1e6 * 2, 1e-9);
    // A start of 5 s lies past the end of a 1 s clip, so the length would be negative and the
    // floor of 0.1 s applies. The area is 100 x 100, or 0.01 megapixels.
    auto late = keying_stage_weights({100, 100, 1.0, 30.0}, "wave", 5.0);
    EXPECT_NEAR(late.encoding, 4.6 * 0.01 * 0.1, 1e-12);
    // 0.1 s at 8 frames a second is 0.8 of a frame, which counts as one whole frame.
    EXPECT_NEAR(late.framing, 0.37 * 1 * 0.01, 1e-12);
}

TEST(KeyingProgress, OutTimeLines) {
    // The key must open the line exactly, so a leading space or out_time_ms gives nothing. Around
    // the number, blanks and one plus sign are accepted. The largest 64-bit value passes and the
    // next one is refused instead of wrapping round to 0; a minus sign, letters or no digits are
    // refused too.
    struct Case {
        std::string line;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"out_time_us=1500000", 1500000},
        {"out_time_us= +42 \t", 42},
        {"out_time_us=18446744073709551615", UINT64_MAX},
        {"out_time_us=18446744073709551616", std::nullopt},
        {"out_time_us=", std::nullopt},
        {"out_time_us=+", std::nullopt},
        {"out_time_us=-5", std::nullopt},
        {"out_time_us=N/A", std::nullopt},
        {"out_time_us=12a", std::nullopt},
        {"out_time_ms=1500000", std::nullopt},
        {" out_time_us=1", std::nullopt},
        {"progress=end", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_progress_line(c.line), c.value) << c.line;
}

TEST(KeyingProgress, ReaderSkipsJunkAndReadsToTheEnd) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // The first value ends in a carriage return, which must not spoil it, and the second holds
    // bytes that are not text. The long run of x is larger than a pipe's usual 64 KiB buffer, so
    // the write below can finish only while the reader keeps draining, even through a line it has
    // no use for.
    std::string input = "frame=1\r\nout_time_us=100\r\nout_time_us=\xff\xfe\nout_time_us=200\n" +
                        std::string(200000, 'x') +
                        "\nout_time_us=garbage\nout_time_us=300";  // the last line has no end and is not taken
    ProgressChannel channel;
    // The wake descriptor is -1, so nothing can interrupt this reader and it returns at the end of
    // the input.
    std::thread reader([&] { ffmpeg_progress_reader(p[0], -1, channel); });
    // write may accept fewer bytes than it was offered, so the loop goes on from where the last
    // call stopped.
    for (std::size_t at = 0; at < input.size();) {
        ssize_t n = ::write(p[1], input.data() + at, input.size() - at);
        ASSERT_GT(n, 0);
        at += std::size_t(n);
    }
    ::close(p[1]);
    // The write end was closed first, because the reader sees the end of the input only when no
    // writer is left; joining before that would wait for ever. After the join everything the
    // reader took is in the channel.
    reader.join();
    ::close(p[0]);
    EXPECT_EQ(channel.take_all(), (std::vector<std::uint64_t>{100, 200}));
}

TEST(KeyingProgress, ReaderStopsWhenWokenThoughThePipeStaysOpen) {
    int p[2], wake[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::pipe(wake), 0);
    ProgressChannel channel;
    std::thread reader([&] { ffmpeg_progress_reader(p[0], wake[0], channel); });
    // No byte is ever written to the progress pipe, so the wake pipe is the only thing that can
    // end the reader's wait.
    ASSERT_EQ(::write(wake[1], "x", 1), 1);
    reader.join();  // returns although the write end is still open
    // The descriptors are closed after the join, since the reader could otherwise be waiting on a
    // number that has already been closed or reused.
    for (int fd : {p[0], p[1], wake[0], wake[1]}) ::close(fd);
}

TEST(KeyingFrames, ListsFourDigitPngNamesInOrder) {
    auto dir = make_temp_dir();
    // Names qualify with exactly four digits and a lower-case .png. Five digits, three digits, a
    // letter among the digits, an upper-case ending or a longer ending drop the entry. The files
    // are created out of order, as a directory listing promises none and the result has to be
    // sorted.
    for (const char* name : {"0002.png", "0000.png", "0001.png", "10000.png", "0003.PNG", "00a1.png", "0004.pngx",
                             "004.png", "encoding.log"})
        write_text(dir / name, "");
    fs::create_directory(dir / "0005.png");  // a name that matches is listed whatever the entry is
    auto names = list_keyed_png_frames(dir);
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"0000.png", "0001.png", "0002.png", "0005.png"}));
    // A directory that cannot be read is an error, which callers can tell apart from an empty
    // list.
    EXPECT_FALSE(list_keyed_png_frames(dir / "missing"));
    fs::remove_all(dir);
}

// ---------- real tools on generated clips ----------

struct RealClip {
    const char* name;
    std::string screen;  // ffmpeg colour of the screen
    std::string size;    // WxH
    std::string extra;   // filters on the background before the subject goes on
    std::string file = "clip.mp4";
    std::string frames_option;
};

// Each test gets its own directory and a baseline of open descriptors and threads. TearDown
// compares against them, so a keying that leaves a process, pipe or thread behind fails the test
// that caused it. Tests must therefore let their own child processes and descriptors go before the
// body ends.
class KeyingRealTools : public ::testing::Test {
protected:
    fs::path dir;
    std::size_t fds_before = 0, threads_before = 0;
    void SetUp() override {
        dir = make_temp_dir();
        // The baselines are taken after the directory is made and before the body runs, so what
        // they later differ by was opened by the test itself.
        fds_before = open_descriptor_count();
        threads_before = thread_count();
    }
    void TearDown() override {
        EXPECT_TRUE(no_children_left());
        EXPECT_EQ(open_descriptor_count(), fds_before);
        // A joined thread can still be listed for a moment while the system takes it down.
        EXPECT_TRUE(testing::eventually([&] { return thread_count() == threads_before; }, 10s))
            << thread_count() << " threads, " << threads_before << " before";
        fs::remove_all(dir);
    }

    // A 2 s, 30 fps clip: a screen of one colour with a textured, orange subject moving on it.
    fs::path make_clip(const std::string& screen, const std::string& size, const std::string& name = "clip.mp4",
                       const std::string& background_filters = "", const std::string& frames = "") {
        fs::path out = dir / name;
        // The background filters are pasted straight after the source, so they must begin with a
        // comma. The subject is 100 wide and swings 30 to each side of the middle, which keeps the
        // centre pixel covered in each frame and the corners free; expect_keyed relies on both.
        std::string graph = fmt::format(
            "color=c={}:s={}:d=2:r=30{}[bg];"
            "color=c=0xD07038:s=100x140:d=2:r=30,noise=alls=30:allf=t,format=yuv420p[fg];"
            "[bg][fg]overlay=x='(W-w)/2+30*sin(t*3)':y='(H-h)/2'",
            screen, size, background_filters);
        std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", graph};
        // ffmpeg applies options to the file named after them, so the frame limit and the pixel
        // format have to stand between the input and the output path.
        if (!frames.empty()) argv.insert(argv.end(), {"-frames:v", frames});
        argv.insert(argv.end(), {"-pix_fmt", "yuv420p", out.string()});
        auto run = run_captured(argv);
        // A failed run is reported with EXPECT, because ASSERT returns without a value and cannot
        // be used in a function that returns a path.
        EXPECT_TRUE(run && exited_successfully(run->status)) << (run ? run->err : run.error());
        return out;
    }

    // Runs key_video with its output under dir/work. Tests that key more than once pass a
    // different work name each time, so that the frames and logs of one run do not mix with
    // another's. By default the matte is computed in the program and the rate is reduced first.
    Result<ConvertedFrames> key(const fs::path& source, const std::string& clip_key, Reports& reports,
                                KeyingGraphOrder order = KeyingGraphOrder::RateFirst, const std::string& work = "work",
                                VideoKeyingJob::Method method = VideoKeyingJob::Method::Program) {
        VideoKeyingJob job;
        job.source = source;
        job.clip_key = clip_key;
        job.work_dir = dir / work;
        job.progress = reports.callback();
        job.order = order;
        job.method = method;
        return key_video(job);
    }

    // A clip made by an ffmpeg source graph whose last output is the video.
    fs::path make_clip_from(const std::string& graph, const std::string& name) {
        fs::path out = dir / name;
        auto run = run_captured(
            {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", graph, "-pix_fmt", "yuv420p", out.string()});
        EXPECT_TRUE(run && exited_successfully(run->status)) << (run ? run->err : run.error());
        return out;
    }

    // Loads the written frames back as pixels. Relative names are resolved against dir/work, so
    // the work name has to be the one given to key.
    std::vector<RgbaFrame> decoded(const ConvertedFrames& frames, const std::string& work = "work") {
        std::vector<RgbaFrame> out;
        for (const auto& name : frames.frames) {
            auto bytes = read_file(fs::path(name).is_absolute() ? fs::path(name) : dir / work / name);
            EXPECT_TRUE(bytes);
            auto frame = decode_webp_rgba(*bytes);
            EXPECT_TRUE(frame);
            out.push_back(std::move(*frame));
        }
        return out;
    }

    // Transparent corners, an opaque subject in the middle, and no opaque pixel the screen
    // channel still dominates.
    void expect_keyed(const std::vector<RgbaFrame>& frames, ChromaScreen screen) {
        // ASSERT leaves this helper only; the calling test goes on after it.
        ASSERT_FALSE(frames.empty());
        for (const auto& f : frames) {
            for (auto [x, y] : {std::pair{0u, 0u}, {f.width - 1, 0u}, {0u, f.height - 1}, {f.width - 1, f.height - 1}})
                EXPECT_EQ(f.at(x, y)[3], 0) << x << "," << y;
            EXPECT_EQ(f.at(f.width / 2, f.height / 2)[3], 255);
            for (std::uint32_t y = 0; y < f.height; ++y)
                for (std::uint32_t x = 0; x < f.width; ++x) {
                    const std::uint8_t* p = f.at(x, y);
                    // Pixels less than half opaque are skipped: at soft edges and in the
                    // transparent part a rest of the screen colour is allowed.
                    if (p[3] < 128) continue;
                    // The lead is how far the screen's channel exceeds the larger of the other
                    // two. The orange subject, 208,112,56, has a blue lead of -152 and passes,
                    // while an opaque pixel of plain screen, 0,71,187, has 116 and fails.
                    int lead = screen == ChromaScreen::Blue ? p[2] - std::max(p[0], p[1]) : p[1] - std::max(p[0], p[2]);
                    ASSERT_LT(lead, 40) << "screen colour left at " << x << "," << y;
                }
        }
    }
};

TEST_F(KeyingRealTools, BlueAndGreenScreensBecomeTransparentClipsAtEightFramesASecond) {
    struct Case {
        const char* screen;
        ChromaScreen keyed;
    } cases[] = {{"0x0047BB", ChromaScreen::Blue}, {"0x00B140", ChromaScreen::Green}};
    for (auto c : cases) {
        SCOPED_TRACE(c.screen);
        auto clip = make_clip(c.screen, "360x640", std::string(c.screen) + ".mp4");
        Reports reports;
        auto frames = key(clip, "wave", reports, KeyingGraphOrder::RateFirst, c.screen);
        ASSERT_TRUE(frames) << frames.error();
        // 2 s at 8 a second are 16 frames; one more or less is accepted for rounding at the ends.
        EXPECT_GE(frames->frames.size(), 15u);  // 2 s at 8 a second
        EXPECT_LE(frames->frames.size(), 17u);
        // The square's side is the shorter edge, 360, and as this is below 512 it is not scaled.
        EXPECT_EQ(frames->width, 360u);  // the centred square
        EXPECT_EQ(frames->height, 360u);
        expect_keyed(decoded(*frames, c.screen), c.keyed);
        // After a success neither the log nor the intermediate PNG frames may stay in the work
        // directory. After a failed run the log is kept, as the fake tools' timeout test shows.
        EXPECT_FALSE(fs::exists(dir / c.screen / "encoding.log"));
        EXPECT_TRUE(list_keyed_png_frames(dir / c.screen)->empty());

        ASSERT_FALSE(reports.all.empty());
        EXPECT_EQ(reports.all.front().stage, "sampling");
        EXPECT_TRUE(reports.all.front().force);
        auto encoding = reports.done_of("encoding");
        // There must be at least a starting and a later report. The values may not go back, and
        // they start at 200 because the sampling weight of 0.2 is already done when encoding
        // begins.
        ASSERT_GE(encoding.size(), 2u);
        EXPECT_TRUE(std::is_sorted(encoding.begin(), encoding.end()));
        EXPECT_EQ(encoding.front(), 200u);
    }
}

TEST_F(KeyingRealTools, FadeInWebmTwoFramesAndWideSleepLoop) {
    {
        SCOPED_TRACE("the screen fades in: the settle frame is found and the start trimmed");
        auto clip = make_clip("0x0047BB", "360x640", "fade.mp4", ",fade=in:st=0:d=0.4");
        auto thumbs = sample_thumbnails(clip);
        ASSERT_TRUE(thumbs);
        // One thumbnail per source frame: 2 s at 30 frames a second.
        EXPECT_EQ(thumbs->size(), 60u);
        auto settle = settle_screen_frame(*thumbs, ScreenColorHint::None, 30);
        // The fade lasts 0.4 s, which is 12 frames at 30 a second, so the screen should count as
        // settled somewhere around there.
        EXPECT_GE(settle, 8u);
        EXPECT_LE(settle, 15u);
        Reports reports;
        auto frames = key(clip, "wave", reports, KeyingGraphOrder::RateFirst, "fade");
        ASSERT_TRUE(frames) << frames.error();
        // The untrimmed clip would give about 16 frames. Dropping at least 8 source frames removes
        // some 0.27 s, or about two output frames.
        EXPECT_LT(frames->frames.size(), 16u);
        expect_keyed(decoded(*frames, "fade"), ChromaScreen::Blue);
    }
    {
        SCOPED_TRACE("webm");
        auto clip = make_clip("0x0047BB", "360x640", "clip.webm");
        Reports reports;
        auto frames = key(clip, "wave", reports, KeyingGraphOrder::RateFirst, "webm");
        ASSERT_TRUE(frames) << frames.error();
        expect_keyed(decoded(*frames, "webm"), ChromaScreen::Blue);
    }
    {
        SCOPED_TRACE("two frames: the last sample falls back to the final frame");
        // Two frames at 30 a second last about 0.07 s, less than one frame interval at 8 a second,
        // and still have to give a frame.
        auto clip = make_clip("0x0047BB", "360x640", "two.mp4", "", "2");
        Reports reports;
        auto frames = key(clip, "wave", reports, KeyingGraphOrder::RateFirst, "two");
        ASSERT_TRUE(frames) << frames.error();
        EXPECT_GE(frames->frames.size(), 1u);
        expect_keyed(decoded(*frames, "two"), ChromaScreen::Blue);
    }
    {
        SCOPED_TRACE("sleep_loop keeps the whole wide frame, capped at 512");
        auto clip = make_clip("0x0047BB", "720x400", "wide.mp4");
        Reports reports;
        auto frames = key(clip, "sleep_loop", reports, KeyingGraphOrder::RateFirst, "wide");
        ASSERT_TRUE(frames) << frames.error();
        EXPECT_EQ(frames->width, 512u);
        // The width is the limiting side: 400 x 512 / 720 = 284.4, so the height comes out as 284.
        EXPECT_EQ(frames->height, 284u);
        expect_keyed(decoded(*frames, "wide"), ChromaScreen::Blue);
    }
}

// The palette's samples come from the thumbnails' decoding pass: each is the frame a run of its
// own takes, on frame times and between them, and nothing past the last frame.
TEST_F(KeyingRealTools, SamplesFromOnePassAreTheFramesEachSampleTakesAlone) {
    // The clips differ in container and content, and the last one has a rate of 30000/1001, whose
    // frame times are no round decimals and so test the rounding when a time is matched to a
    // frame.
    const fs::path clips[] = {make_clip("0x0047BB", "160x240", "b-frames.mp4"),
                              make_clip("0x00B140", "160x240", "clip.webm", ",fade=in:st=0:d=0.4"),
                              make_clip_from("testsrc2=s=160x120:d=2:r=30000/1001", "ntsc.mov")};
    for (const auto& clip : clips) {
        SCOPED_TRACE(clip.filename().string());
        auto probe = probe_video(clip);
        ASSERT_TRUE(probe) << probe.error();
        const double d = probe->duration, r = probe->frame_rate;
        // In order: the first frame, the exact time of the second, the middle, half a frame after
        // the middle, one frame before the end, and the end itself, where no frame is left.
        const std::vector<double> times{0.0, 1 / r, d * 0.5, d * 0.5 + 0.5 / r, d - 1 / r, d};
        const fs::path scratch = dir / "scratch";
        // The same directory serves all the clips. create_directories accepts that it already
        // exists, and the check at the end of each round shows that it starts the next one empty.
        fs::create_directories(scratch);
        auto sampled = sample_thumbnails_and_frames(clip, times, scratch);
        ASSERT_TRUE(sampled) << sampled.error();
        auto thumbnails = sample_thumbnails(clip);
        ASSERT_TRUE(thumbnails);
        EXPECT_EQ(sampled->thumbnails, *thumbnails);
        ASSERT_EQ(sampled->frames.size(), times.size());
        for (std::size_t i = 0; i < times.size(); ++i) {
            auto alone = sample_video_frame(clip, times[i]);
            ASSERT_TRUE(alone);
            // A frame is raw RGB with three bytes a pixel: 160 x 240 x 3 = 115200. The sample at
            // the very end is a success with no bytes, not an error, and its slot stays in the
            // list so that frames and times keep the same index.
            EXPECT_EQ(sampled->frames[i].size(), i + 1 < times.size() ? probe->width * probe->height * 3 : 0u)
                << times[i];
            // The buffers are compared inside EXPECT_TRUE, so a mismatch prints the time and not
            // thousands of bytes.
            EXPECT_TRUE(sampled->frames[i] == *alone) << times[i];
        }
        EXPECT_TRUE(fs::is_empty(scratch));  // the frames' files are gone
    }
}

TEST_F(KeyingRealTools, AGreyClipHasNoScreen) {
    // In this grey the three channels are equal, so neither blue nor green leads and there is no
    // screen to key.
    auto clip = make_clip("0x808080", "360x640", "grey.mp4");
    Reports reports;
    EXPECT_EQ(testing::error_text(key(clip, "wave", reports)), kNoChromaScreenText);
    // It ends before keying: no log, and no tool of the keying left running (the fixture checks).
    EXPECT_FALSE(fs::exists(dir / "work" / "encoding.log"));
}

TEST_F(KeyingRealTools, ReducingTheRateFirstKeysTheSameFrames) {
    auto clip = make_clip("0x0047BB", "360x640");
    Reports a, b;
    // Both runs start from the same clip and so from the same palette and settle frame. The keying
    // steps look at one frame at a time, so it must not matter whether the surplus frames are
    // dropped before or after them.
    auto first = key(clip, "wave", a, KeyingGraphOrder::RateFirst, "first");
    auto last = key(clip, "wave", b, KeyingGraphOrder::RateLast, "last");
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(last) << last.error();
    auto x = decoded(*first, "first"), y = decoded(*last, "last");
    // The frame counts have to agree before the loop, which indexes both lists with one counter.
    ASSERT_EQ(x.size(), y.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_EQ(x[i].width, y[i].width);
        EXPECT_EQ(x[i].height, y[i].height);
        EXPECT_TRUE(x[i].pixels == y[i].pixels) << "frame " << i;
    }
}

// The matte computed in the program between two tool runs gives the frames of the whole graph
// run by the tool, to the byte: screens, palettes, the full-frame clip, soft edges, noise up to
// the frame's last column and row, and a subject whose violet parts the hue term clears.
TEST_F(KeyingRealTools, TheProgramsMatteKeysFramesIdenticalToTheGraph) {
    // This is the tail of a graph: the text put before it must define the [bg] output. The last
    // overlay has no label, which makes it the output that ffmpeg writes.
    const std::string subject =
        "color=c=0xD07038:s=60x90:d=1:r=30,noise=alls=30:allf=t,format=yuv420p[fg];"
        "[bg][fg]overlay=x='(W-w)/2+20*sin(t*3)':y='(H-h)/2'";
    struct Case {
        const char* name;
        std::string graph;
        const char* clip_key;
    } cases[] = {
        {"blue", "color=c=0x0047BB:s=120x200:d=1:r=30[bg];" + subject, "wave"},
        {"green", "color=c=0x00B140:s=120x200:d=1:r=30[bg];" + subject, "wave"},
        {"four-blues",
         "color=c=0x0047BB:s=120x200:d=1:r=30,drawbox=x=0:y=0:w=60:h=100:color=0x0A55C8:t=fill,"
         "drawbox=x=60:y=100:w=60:h=100:color=0x003CA8:t=fill,drawbox=x=60:y=0:w=60:h=100:color=0x1A60D8:t=fill[bg];" +
             subject,
         "wave"},
        {"sleep-loop", "color=c=0x0047BB:s=200x120:d=1:r=30[bg];" + subject, "sleep_loop"},
        {"soft-edge",
         "color=c=0x0047BB:s=120x200:d=1:r=30[bg];color=c=0xD07038:s=60x90:d=1:r=30[fg];"
         "[bg][fg]overlay=x='(W-w)/2+20*sin(t*3)':y='(H-h)/2',gblur=sigma=4",
         "wave"},
        {"noise-to-the-edges",
         "color=c=0x0047BB:s=120x200:d=1:r=30,noise=alls=40:allf=t[bg];"
         "color=c=0xD07038:s=40x200:d=1:r=30[fg];[bg][fg]overlay=x=W-w:y=0",
         "wave"},
        // The screen settles only after a few frames: the run that guessed the first is replaced.
        {"fade-in", "color=c=0x0047BB:s=120x200:d=2:r=30,fade=in:st=0:d=0.4[bg];" + subject, "wave"},
        {"violet-and-lavender",
         "color=c=0x0047BB:s=120x200:d=1:r=30,drawbox=x=30:y=50:w=60:h=50:color=0x8A2BE2:t=fill,"
         "drawbox=x=30:y=100:w=60:h=50:color=0xE6E6FA:t=fill[bg];" +
             subject,
         "wave"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto clip = make_clip_from(c.graph, std::string(c.name) + ".mp4");
        // Every road of the decoding run: the one started on the guess of the first frame is
        // kept, or replaced where the screen settles later.
        auto thumbs = sample_thumbnails(clip);
        ASSERT_TRUE(thumbs) << thumbs.error();
        // Checks the clips themselves: the fade is the one case that settles after frame 0. If
        // that changed, the road where the first decoding run is replaced would no longer be
        // covered, although the frames might still match.
        EXPECT_EQ(settle_screen_frame(*thumbs, ScreenColorHint::None, 30) > 0, std::string_view(c.name) == "fade-in");
        Reports graph_reports, program_reports;
        const std::string graph_dir = std::string(c.name) + "-graph", program_dir = std::string(c.name) + "-program";
        // The reference: ffmpeg runs the complete graph. The second call leaves the method at its
        // default, which computes the matte in the program, and writes to a directory of its own.
        auto by_graph =
            key(clip, c.clip_key, graph_reports, KeyingGraphOrder::RateFirst, graph_dir, VideoKeyingJob::Method::Graph);
        auto in_program = key(clip, c.clip_key, program_reports, KeyingGraphOrder::RateFirst, program_dir);
        ASSERT_TRUE(by_graph) << by_graph.error();
        ASSERT_TRUE(in_program) << in_program.error();
        EXPECT_EQ(in_program->width, by_graph->width);
        EXPECT_EQ(in_program->height, by_graph->height);
        auto expected = decoded(*by_graph, graph_dir), got = decoded(*in_program, program_dir);
        ASSERT_EQ(got.size(), expected.size());
        // One second gives about 8 frames; the lower bound keeps the comparison below from passing
        // on a nearly empty clip.
        ASSERT_GE(got.size(), 7u);
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i].pixels == expected[i].pixels) << "frame " << i;
        // The weights depend on the clip and not on the method, so both methods must start and end
        // on the same counts.
        EXPECT_EQ(program_reports.done_of("encoding").front(), graph_reports.done_of("encoding").front());
        EXPECT_EQ(program_reports.all.back().done, graph_reports.all.back().done);
        EXPECT_EQ(program_reports.all.back().stage, "verifying");
        EXPECT_FALSE(fs::exists(dir / program_dir / "encoding.log"));
    }
}

TEST(KeyingMatte, TheLastColumnAndRowTakeTheColoursBeforeThem) {
    // 3 x 2: a screen pixel, a subject pixel, and in the last column a pixel that is read as
    // its neighbour; the last row reads the row above.
    RgbaFrame frame(3, 2);
    // The fourth byte of each pixel is a 9 on purpose: the incoming alpha must be overwritten, not
    // used. The pixel 1,2,3 and the row of nines are there to be replaced and may not show up in
    // the result.
    const std::uint8_t row0[] = {0, 71, 187, 9, 200, 100, 50, 9, 1, 2, 3, 9};
    const std::uint8_t row1[] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    std::copy(std::begin(row0), std::end(row0), frame.pixels.begin());
    std::copy(std::begin(row1), std::end(row1), frame.pixels.begin() + 12);
    apply_keying_matte(frame.pixels, 3, 2, {{0, 71, 187}}, ChromaScreen::Blue, 0, 2);
    // The first pixel equals the palette colour, so its distance is 0 and its alpha 0. The second
    // is about 244 away and gets 255. The last column repeats the second pixel, and the lower row
    // repeats the upper. The colours stay as they were: this step sets the alpha and removes no
    // screen tint.
    const std::vector<std::uint8_t> expected = {0, 71, 187, 0, 200, 100, 50, 255, 200, 100, 50, 255,
                                                0, 71, 187, 0, 200, 100, 50, 255, 200, 100, 50, 255};
    EXPECT_EQ(frame.pixels, expected);
    // Soft values truncate: a distance of 58 from the palette colour is (58 - 34) / 48 = 0.5,
    // and 255 x 0.5 is 127.
    RgbaFrame soft(2, 2);
    // The four pixels are alike, so the copying at the edges changes nothing here. Blue is 58
    // below red, so the hue term clips to 1 and the distance alone decides the alpha.
    for (int i = 0; i < 4; ++i) {
        std::uint8_t px[] = {158, 100, 100, 0};
        std::copy(std::begin(px), std::end(px), soft.pixels.begin() + i * 4);
    }
    apply_keying_matte(soft.pixels, 2, 2, {{100, 100, 100}}, ChromaScreen::Blue, 0, 2);
    EXPECT_EQ(soft.pixels[3], 127);
}

// The clip tool killed while it keys: every ffmpeg run ends with it, their pipes gone.
TEST_F(KeyingRealTools, TheToolsEndWhenTheKeyingProgramIsKilled) {
    // The clip lasts 30 s so that the keying is still busy when the first finished frame shows up
    // and the kill follows.
    auto clip = make_clip_from(
        "color=c=0x0047BB:s=360x640:d=30:r=30[bg];"
        "color=c=0xD07038:s=100x140:d=30:r=30,noise=alls=30:allf=t[fg];"
        "[bg][fg]overlay=x='(W-w)/2+30*sin(t*3)':y='(H-h)/2'",
        "long.mp4");
    const fs::path out = dir / "out" / "wave";
    testing::ChildProcess tool(
        {TOVALIN_BINARY_DIR "/tovalin-clip", "video", clip.string(), "wave", out.string(), "--screen", "blue"});
    // The tool keys into a work directory beside OUTDIR and moves it in at the end.
    auto frame_written = [&] {
        // The error code makes the listing of a directory that does not exist yet come out empty
        // instead of throwing, as the polling starts before the tool has created anything.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(out.parent_path(), ec))
            if (entry.path().filename().string().starts_with(".wave") && fs::exists(entry.path() / "0000.webp"))
                return true;
        return false;
    };
    ASSERT_TRUE(testing::eventually(frame_written, 60s));
    // Frames are being written: the decoder and the finishers run.
    const std::vector<pid_t> runs = testing::children_of(tool.pid());
    // The runs are collected while the tool is alive. Once it is dead its children get another
    // parent and can no longer be found through its pid. Fewer than two means the kill would come
    // too late to prove anything.
    ASSERT_GE(runs.size(), 2u) << "the keying ended before the kill";
    ::kill(tool.pid(), SIGKILL);
    EXPECT_TRUE(tool.wait(10s).has_value());
    // These processes are not children of the test, so they cannot be waited for; their pids are
    // polled until they are gone.
    for (pid_t run : runs) EXPECT_TRUE(testing::eventually([&] { return testing::not_running(run); }, 10s)) << run;
    EXPECT_FALSE(fs::exists(out)) << "a clip half written in OUTDIR";
}

TEST_F(KeyingRealTools, WithoutTheToolsNothingRuns) {
    // The clip is made first, as this needs the real ffmpeg, which the changed PATH below hides.
    auto clip = make_clip("0x0047BB", "360x640");
    fs::create_directory(dir / "empty");
    fs::create_directory(dir / "probe-only");
    // This needs ffprobe installed at /usr/bin.
    fs::create_symlink("/usr/bin/ffprobe", dir / "probe-only" / "ffprobe");
    {
        // PATH is changed for this block only. The probe comes first in a keying, so ffprobe is
        // the tool that is reported missing.
        ScopedEnv path("PATH", (dir / "empty").string());
        Reports reports;
        EXPECT_EQ(testing::error_text(key(clip, "wave", reports)), "Cannot run ffprobe: No such file or directory");
    }
    {
        // Now the probe succeeds and the run gets as far as the first use of ffmpeg.
        ScopedEnv path("PATH", (dir / "probe-only").string());
        Reports reports;
        EXPECT_EQ(testing::error_text(key(clip, "wave", reports)), "Cannot run ffmpeg: No such file or directory");
        // The child inherits the changed PATH. It is started by its full path, so it is found
        // itself, but it meets the same missing tool and has to turn the error into its own
        // message and exit code 1.
        auto tool = run_captured(
            {TOVALIN_BINARY_DIR "/tovalin-clip", "video", clip.string(), "wave", (dir / "out" / "wave").string()});
        ASSERT_TRUE(tool);
        EXPECT_EQ(WEXITSTATUS(tool->status), 1);
        EXPECT_NE(tool->err.find("tovalin-clip: Cannot run ffmpeg: No such file or directory"), std::string::npos)
            << tool->err;
    }
}

TEST_F(KeyingRealTools, ClipToolWritesAReadableClip) {
    auto clip = make_clip("0x0047BB", "360x640");
    auto tool = run_captured({TOVALIN_BINARY_DIR "/tovalin-clip", "video", clip.string(), "wave",
                              (dir / "out" / "wave").string(), "--screen", "blue"});
    ASSERT_TRUE(tool);
    EXPECT_TRUE(exited_successfully(tool->status)) << tool->err;
    // The 360 x 640 source is cut to its centred square, and the summary line gives the size after
    // that.
    EXPECT_NE(tool->out.find("frames 360x360 at 8 fps"), std::string::npos) << tool->out;
    auto manifest = read_file(dir / "out" / "wave" / "manifest.json");
    ASSERT_TRUE(manifest);
    // The match is on the exact text, including the blank after the colon, so it depends on how
    // the manifest is formatted as well as on its content.
    EXPECT_NE(manifest->find("\"clipKey\": \"wave\""), std::string::npos);
}

// ---------- fake tools ----------

// Fake ffprobe and ffmpeg first in the lookup: a 64 x 64 blue video of one second; sampling
// prints a blue frame; the keying run does what the `keying` script of the test says.
class KeyingFakeTools : public ::testing::Test {
protected:
    fs::path dir, tools;
    std::size_t fds_before = 0, threads_before = 0;
    void SetUp() override {
        dir = make_temp_dir();
        tools = dir / "tools";
        fs::create_directory(tools);
        std::string blue;
        // The length of 3 is needed because the first byte is zero, which would otherwise end the
        // literal and add nothing. The file ends up with 64 x 64 x 3 = 12288 bytes.
        for (int i = 0; i < 64 * 64; ++i) blue += std::string("\x00\x47\xbb", 3);
        write_text(tools / "blue.rgb", blue);
        write_text(tools / "ffprobe",
                   "#!/bin/sh\necho '{\"streams\":[{\"width\":64,\"height\":64,\"r_frame_rate\":\"8/1\"}],"
                   "\"format\":{\"duration\":\"1.0\"}}'\n",
                   true);
        // The loop leaves the last argument, the output, in $out. The first matching pattern
        // decides, so a run that names pipe:3 is the decoder even if it also has -progress. The
        // chosen script is sourced and not started, so it sees $here and $out, its $$ is the pid
        // of the tool, and its exit ends the tool.
        write_text(tools / "ffmpeg",
                   "#!/bin/sh\nhere=$(dirname \"$0\")\nfor a in \"$@\"; do out=\"$a\"; done\n"
                   "case \" $* \" in *\" pipe:3 \"*) . \"$here/decoder\";; *\" pam_pipe \"*) . \"$here/finisher\";;\n"
                   "  *\" -progress \"*) . \"$here/keying\";;\n"
                   // Sampling: thumbnails to standard output, each full-size frame to the file named.
                   "  *) cat \"$here/blue.rgb\"; for a in \"$@\"; do case \"$a\" in *.rgb) "
                   "cp \"$here/blue.rgb\" \"$a\";; esac; done;; esac\n",
                   true);
        set_media_tool_dirs_for_testing({tools});
        fds_before = open_descriptor_count();
        threads_before = thread_count();
    }
    void TearDown() override {
        // The lookup is reset first, so that the directory about to be removed is no longer
        // searched by later tests.
        set_media_tool_dirs_for_testing({});
        EXPECT_TRUE(no_children_left());
        EXPECT_EQ(open_descriptor_count(), fds_before);
        // A joined thread can still be listed for a moment while the system takes it down.
        EXPECT_TRUE(testing::eventually([&] { return thread_count() == threads_before; }, 10s))
            << thread_count() << " threads, " << threads_before << " before";
        fs::remove_all(dir);
    }
    // The graph's one keying run does what `keying_script` says.
    Result<ConvertedFrames> key(const std::string& keying_script, Reports& reports,
                                std::chrono::milliseconds limit = kKeyingTimeLimit) {
        // The script is read with the shell's dot command, so it needs neither a first line naming
        // the shell nor the execute bit.
        write_text(tools / "keying", keying_script);
        return run_job(reports, limit, VideoKeyingJob::Method::Graph);
    }
    // The program's two runs: the decoder (progress on descriptor 3, frames on standard
    // output) and the finisher (frames in on standard input, out on standard output).
    Result<ConvertedFrames> key_in_program(const std::string& decoder, const std::string& finisher, Reports& reports,
                                           std::chrono::milliseconds limit = kKeyingTimeLimit) {
        write_text(tools / "decoder", decoder);
        write_text(tools / "finisher", finisher);
        return run_job(reports, limit, VideoKeyingJob::Method::Program);
    }
    Result<ConvertedFrames> run_job(Reports& reports, std::chrono::milliseconds limit, VideoKeyingJob::Method method) {
        VideoKeyingJob job;
        job.method = method;
        job.source = dir / "input.mp4";
        // An empty file will do as the video: the fake ffprobe answers the same whatever it is
        // given.
        write_text(job.source, "");
        job.clip_key = "wave";
        // Calls within one test share this directory, so a run must not pick up the log or the
        // frames that an earlier failed run left there.
        job.work_dir = dir / "work";
        job.progress = reports.callback();
        job.keying_limit = limit;
        // A short interval keeps the tests quick, as the end of a run and its limit are noticed
        // between polls.
        job.poll_interval = 10ms;
        return key_video(job);
    }
};

TEST_F(KeyingFakeTools, AHangingRunIsKilledWithItsChildAtTheLimit) {
    Reports reports;
    auto pids = tools / "pids";
    // The script starts a sleep in the background and writes two pids, first the sleep's and then
    // its own. Killing the shell alone would leave the sleep running, so the limit has to reach
    // the descendants as well.
    auto result =
        key(fmt::format("sleep 1000 & echo $! > '{0}'; echo $$ >> '{0}'; wait\n", pids.string()), reports, 2s);
    EXPECT_EQ(testing::error_text(result), "WebP conversion timed out");
    std::ifstream in(pids);
    long a = 0, b = 0;
    ASSERT_TRUE(in >> a >> b);
    EXPECT_TRUE(testing::eventually([&] { return not_running(pid_t(a)) && not_running(pid_t(b)); }, 10s));
    // After a failure the log stays behind; a successful keying removes it.
    EXPECT_TRUE(fs::exists(dir / "work" / "encoding.log"));
}

// The clip tool killed with SIGKILL mid-run: its ffmpeg ends with it, and the clip already in
// OUTDIR is untouched (the run's frames go to a work directory beside it).
TEST_F(KeyingFakeTools, AKilledClipToolTakesFfmpegWithItAndLeavesTheOldClip) {
    auto out = dir / "out" / "wave";
    fs::create_directories(out);
    write_text(out / "manifest.json", "{\"earlier\": true}");
    write_text(out / "0000.webp", "earlier frame");
    auto pid_file = tools / "ffmpeg.pid";
    // The script leaves a frame beside its output, so there is unfinished work at the time of the
    // kill. The pid is written under another name and then renamed, so the test cannot find the
    // file while it is still empty. exec keeps the pid: the process that sleeps is the one
    // recorded.
    write_text(tools / "keying", fmt::format("touch \"$(dirname \"$out\")/0000.png\"; echo $$ > '{0}.new'; "
                                             "mv '{0}.new' '{0}'; exec sleep 1000\n",
                                             pid_file.string()));
    write_text(dir / "input.mp4", "");
    pid_t ffmpeg = -1;
    {
        // The directories set for testing hold in this process only, and the clip tool is another
        // one, so it has to find the fakes through PATH. The old PATH stays behind them because
        // the scripts use dirname, cat and sleep.
        ScopedEnv path("PATH", tools.string() + ":" + std::getenv("PATH"));
        auto tool = ChildProcess::spawn({TOVALIN_BINARY_DIR "/tovalin-clip", "video", (dir / "input.mp4").string(),
                                         "wave", out.string(), "--keying", "graph"});
        ASSERT_TRUE(tool) << tool.error();
        ASSERT_TRUE(testing::eventually([&] { return fs::exists(pid_file); }, 30s));
        std::ifstream(pid_file) >> ffmpeg;
        ASSERT_GT(ffmpeg, 0);
        ::kill(tool->pid(), SIGKILL);
        // Reaps the killed tool, so that it does not count as a child left over in TearDown.
        tool->wait();
    }
    EXPECT_TRUE(testing::eventually([&] { return not_running(ffmpeg); }, 10s));
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.insert(e.path().filename().string());
    // The set must match exactly: the 0000.png that the script touched would show up here if the
    // run had worked inside OUTDIR.
    EXPECT_EQ(names, (std::set<std::string>{"manifest.json", "0000.webp"}));
    EXPECT_EQ(read_file(out / "manifest.json").value(), "{\"earlier\": true}");
    EXPECT_EQ(read_file(out / "0000.webp").value(), "earlier frame");
}

TEST_F(KeyingFakeTools, ProgramRunsAreKilledAtTheLimitAndNameTheirFailures) {
    Reports reports;
    auto pids = tools / "pids";
    // A decoder that hangs with its pipe open: both runs are killed, nothing is left behind.
    auto hung = key_in_program(fmt::format("sleep 1000 & echo $! > '{0}'; echo $$ >> '{0}'; wait\n", pids.string()),
                               "cat >/dev/null\n", reports, 2s);
    EXPECT_EQ(testing::error_text(hung), "WebP conversion timed out");
    // The first number is the pid of the decoder's sleep and the second that of the decoder's
    // shell.
    std::ifstream in(pids);
    long a = 0, b = 0;
    ASSERT_TRUE(in >> a >> b);
    EXPECT_TRUE(testing::eventually([&] { return not_running(pid_t(a)) && not_running(pid_t(b)); }, 10s));

    // The reason is what the failing run wrote to its standard error, line end included. The
    // finisher ends normally here and must not hide it.
    EXPECT_EQ(testing::error_text(key_in_program("echo 'cannot decode' >&2; exit 1\n", "cat >/dev/null\n", reports)),
              "WebP conversion failed: cannot decode\n");
    // A finisher that dies at once: the decoder's frames have nowhere to go and it ends too.
    EXPECT_EQ(
        testing::error_text(key_in_program("head -c 100000000 /dev/zero\n", "echo 'bad graph' >&2; exit 1\n", reports)),
        "WebP conversion failed: bad graph\n");
    // Something that is no frame stream.
    EXPECT_EQ(testing::error_text(key_in_program("echo 'out_time_us=1000' >&3; echo junk\n", "cat\n", reports)),
              "WebP conversion failed: ");
    // Runs that end with status 0 but deliver nothing get a message of their own, different from
    // that of a failed run.
    EXPECT_EQ(testing::error_text(key_in_program("exit 0\n", "cat\n", reports)), "Conversion produced no frames");
    // A finisher that hands back only its first frame: the frames it lost fail the run instead
    // of leaving a shorter clip or one with a hole.
    const std::string pam = "P7\\nWIDTH 2\\nHEIGHT 2\\nDEPTH 4\\nMAXVAL 255\\nTUPLTYPE RGB_ALPHA\\nENDHDR\\n";
    // The same header as above with real line ends, where the other text has doubled backslashes
    // for the shell's printf to turn into them. It has 65 bytes, and the 2 x 2 pixels of four
    // bytes add 16, so one frame is 81 bytes.
    const std::size_t frame_bytes =
        std::string("P7\nWIDTH 2\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n").size() + 16;
    // Seven frames go in and one comes out. The finisher reads on after the first, so the decoder
    // is not blocked, and both runs end with status 0; the failure can be seen only by comparing
    // the frames sent with those received. With nothing on standard error the reason stays empty.
    EXPECT_EQ(testing::error_text(key_in_program(
                  fmt::format("for i in 1 2 3 4 5 6 7; do printf '{}'; head -c 16 /dev/zero; done\n", pam),
                  fmt::format("head -c {}; cat >/dev/null\n", frame_bytes), reports)),
              "WebP conversion failed: ");
}

TEST_F(KeyingFakeTools, FailuresNameTheirCause) {
    Reports reports;
    EXPECT_EQ(testing::error_text(key("echo 'bad filter graph' >&2; exit 1\n", reports)),
              "WebP conversion failed: bad filter graph\n");
    // 300 lines of 22 bytes make 6600 bytes of log, well above what a message may carry.
    std::string long_log = "i=0; while [ $i -lt 300 ]; do echo 'error line 0123456789' >&2; i=$((i+1)); done; exit 1\n";
    auto failed = testing::error_text(key(long_log, reports));
    // The log part is cut to 2400 characters, while the prefix is kept whole.
    EXPECT_EQ(failed.size(), std::string("WebP conversion failed: ").size() + 2400);
    // The octal escape makes a byte that is not valid UTF-8. The log text is then left out
    // altogether, and text from the earlier runs in the same work directory must not appear
    // either.
    EXPECT_EQ(testing::error_text(key("printf 'not \\377 text' >&2; exit 1\n", reports)), "WebP conversion failed: ");
    EXPECT_EQ(testing::error_text(key("exit 0\n", reports)), "Conversion produced no frames");
}

TEST_F(KeyingFakeTools, JunkProgressIsSkippedAndFloodsDoNotStall) {
    Reports reports;
    auto seen = tools / "seen";
    // Reports of 0.5 s are waited for before the run ends, so they are taken from the channel.
    reports.on_report = [&](const Reports::Report& r) {
        // The file is created once the progress passes the 200 that encoding starts with, which
        // takes a value that came through the pipe. The script waits for this file, so the run
        // cannot end before the report was delivered.
        if (r.stage == "encoding" && r.done && *r.done > 200 && !fs::exists(seen)) write_text(seen, "");
    };
    // Ten megabytes go to the progress pipe as one line without an end, and ten more to standard
    // error. If either were not drained, the script would block and not reach its last report. The
    // line end at the start of that report closes the long line, so the key stands at the
    // beginning of a line again.
    auto script = fmt::format(
        "printf 'frame=1\\nout_time_us=\\377\\nout_time_us=junk\\n'\n"
        "head -c 10000000 /dev/zero | tr '\\0' 'x'\n"
        "head -c 10000000 /dev/zero >&2\n"
        "printf '\\nout_time_us=500000\\n'\n"
        "while [ ! -e '{}' ]; do sleep 0.01; done\n"
        "exit 0\n",
        seen.string());
    EXPECT_EQ(testing::error_text(key(script, reports)), "Conversion produced no frames");
    auto encoding = reports.done_of("encoding");
    // The start, the half-way report and at least one more after it.
    ASSERT_GE(encoding.size(), 3u);
    EXPECT_TRUE(std::is_sorted(encoding.begin(), encoding.end()));
    // 64 x 64 for 1 s: 0.2 + 4.6 x 0.01 at half the length.
    EXPECT_EQ(encoding[1], 223u);
}

}  // namespace
}  // namespace tovalin
