#pragma once
// The video path: a blue- or green-screen video keyed into transparent frames by ffmpeg, then
// finished into the clip's WebP frames. Runs on the caller's thread, with one progress-reader
// thread per keying run that is joined before the run returns.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/child_process.hpp"
#include "core/result.hpp"
#include "media/chroma.hpp"
#include "media/finish.hpp"
#include "media/frame.hpp"
#include "media/tools.hpp"

namespace tovalin {

inline constexpr std::chrono::seconds kKeyingTimeLimit{1800};
inline constexpr std::uint32_t kKeyedFramesPerSecond = 8;

// Where the frame-rate reduction sits in the graph. Every keying filter works on one frame at a
// time, so reducing first keeps the same source frames and keys only those.
enum class KeyingGraphOrder { RateFirst, RateLast };

std::string build_keying_filter_graph(std::size_t settle_index, std::string_view clip_key,
                                      const std::vector<ScreenColour>& palette, ChromaScreen screen,
                                      KeyingGraphOrder order = KeyingGraphOrder::RateFirst);

// The keying graph cut where its per-pixel matte expressions sit: `before` decodes, trims, crops,
// samples 8 frames a second and converts to RGBA; `after` takes the matted frames through the
// despill, the matte blur and the size cap. The matte between them is apply_keying_matte.
struct KeyingStages {
    std::string before;
    std::string after;
};
KeyingStages build_keying_stages(std::size_t settle_index, std::string_view clip_key, ChromaScreen screen);

// The graph's matte, computed here instead of by the tool's expression evaluator: for every
// pixel the alpha 255 x min(distance term, hue term), truncated, from the colour the graph's
// pixel lookup reads (the last column and row read the ones before them, as the tool's
// bilinear lookup does), and that colour as the pixel's own. Rows [row_begin, row_end) of
// `pixels` (width x height RGBA) are matted in place.
void apply_keying_matte(std::span<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                        const std::vector<ScreenColour>& palette, ChromaScreen screen, std::uint32_t row_begin,
                        std::uint32_t row_end);

StageWeights keying_stage_weights(const VideoProbe& probe, std::string_view clip_key, double start_seconds);

struct ProgressCounts {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};
// The "encoding" counts for the fraction `f` of the keying run.
ProgressCounts encoding_progress(const StageWeights& weights, double f);

// The microseconds of an "out_time_us=" line of ffmpeg's progress output; nullopt otherwise.
std::optional<std::uint64_t> parse_progress_line(std::string_view line);

// The values a progress reader has read and the keying run has not yet taken.
class ProgressChannel {
public:
    void send(std::uint64_t value);
    std::vector<std::uint64_t> take_all();

private:
    std::mutex m_mutex;
    std::deque<std::uint64_t> m_values;
};

// Reads ffmpeg's progress output line by line from `fd` and sends each out_time_us value. Ends
// at the end of the stream, at a read error, or once `wake_fd` becomes readable. Lines that
// are not UTF-8 are skipped. Does not close either descriptor.
void ffmpeg_progress_reader(int fd, int wake_fd, ProgressChannel& channel);

// Names of exactly four ASCII digits + ".png", in ascending byte order.
Result<std::vector<std::string>> list_keyed_png_frames(const std::filesystem::path& dir);

struct VideoKeyingJob {
    std::filesystem::path source;
    std::string clip_key;
    ScreenColorHint hint = ScreenColorHint::None;
    std::filesystem::path work_dir;  // keyed PNGs, "encoding.log", then the WebP frames
    MediaProgress progress;          // "sampling" (forced, no counts), "encoding", "framing", "verifying"
    std::chrono::milliseconds keying_limit = kKeyingTimeLimit;
    std::chrono::milliseconds tool_limit = kMediaToolTimeLimit;
    std::chrono::milliseconds poll_interval{100};
    KeyingGraphOrder order = KeyingGraphOrder::RateFirst;
    // Program: the matte computed here between two tool runs, frames handed over on pipes.
    // Graph: the whole graph in one tool run, PNG frames through the work directory (the
    // reference the program's frames are held to).
    enum class Method { Program, Graph } method = Method::Program;
    // Where the keying runs' process groups are recorded while they run (quit ends them).
    ChildGroups* groups = nullptr;
};

Result<ConvertedFrames> key_video(const VideoKeyingJob& job);

}  // namespace tovalin
