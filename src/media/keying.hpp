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
#include <string>
#include <string_view>
#include <vector>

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
};

Result<ConvertedFrames> key_video(const VideoKeyingJob& job);

}  // namespace tovalin
