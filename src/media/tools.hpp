#pragma once
// The external media tools (ffmpeg, ffprobe): finding them, running them to completion with
// both outputs captured and a time limit, probing a video and sampling raw RGB frames.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tovalin {

inline constexpr std::chrono::seconds kMediaToolTimeLimit{120};
inline constexpr std::size_t kThumbnailBytes = 64 * 64 * 3;

struct VideoProbe {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double duration = 0;
    double frame_rate = 0;
};

// The places a tool is looked for, in order: beside the executable (its own name, then with
// the platform suffix), the build-time binaries folder (suffixed, then plain), /usr/local/bin.
std::vector<std::filesystem::path> media_tool_candidates(std::string_view name,
                                                         const std::optional<std::filesystem::path>& exe_dir,
                                                         const std::optional<std::filesystem::path>& build_dir);
// The first candidate that is a regular file (links followed), else the bare name for PATH.
std::string locate_media_tool(std::string_view name);

// Tests only: directories searched before every other candidate (empty: none).
void set_media_tool_dirs_for_testing(std::vector<std::filesystem::path> dirs);

// Runs the located tool with `args`; the standard output bytes, or "Cannot run {tool}: {}",
// "{tool} timed out", or the first 2400 characters of its standard error when it fails.
Result<std::string> run_media_tool(std::string_view name, const std::vector<std::string>& args,
                                   std::chrono::milliseconds time_limit = kMediaToolTimeLimit);

Result<VideoProbe> parse_video_probe(std::string_view json_text);
Result<VideoProbe> probe_video(const std::filesystem::path& source,
                               std::chrono::milliseconds time_limit = kMediaToolTimeLimit);
// 64 x 64 RGB thumbnails of the first frames (at most 600).
Result<std::vector<std::vector<std::uint8_t>>> sample_thumbnails(
    const std::filesystem::path& source, std::chrono::milliseconds time_limit = kMediaToolTimeLimit);
struct ScreenSamples {
    std::vector<std::vector<std::uint8_t>> thumbnails;  // as sample_thumbnails
    std::vector<std::string> frames;                    // as sample_video_frame at each time
};
// The thumbnails and the full-size frames at `seconds` from one decoding run; the frames pass
// through files in `scratch_dir`, removed before this returns.
Result<ScreenSamples> sample_thumbnails_and_frames(const std::filesystem::path& source,
                                                   const std::vector<double>& seconds,
                                                   const std::filesystem::path& scratch_dir,
                                                   std::chrono::milliseconds time_limit = kMediaToolTimeLimit);
// The full-size RGB frame at or after `seconds`; empty past the last frame.
Result<std::string> sample_video_frame(const std::filesystem::path& source, double seconds,
                                       std::chrono::milliseconds time_limit = kMediaToolTimeLimit);
Result<std::string> sample_last_frame(const std::filesystem::path& source,
                                      std::chrono::milliseconds time_limit = kMediaToolTimeLimit);

// The first `max_chars` characters of `bytes` as text, invalid UTF-8 sequences replaced.
std::string utf8_lossy_prefix(std::string_view bytes, std::size_t max_chars);

}  // namespace tovalin
