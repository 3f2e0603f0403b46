#pragma once
// Frame finishing: keyed RGBA frames into a directory of equally sized lossless WebP frames
// (0000.webp onward), each re-read after writing; and the video path's loading of the keyed
// PNG frames the external keying tool wrote.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "media/frame.hpp"

namespace tovalin {

struct ConvertedFrames {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::string> frames;
};

// Shares of the video path's progress, in order: sampling, encoding, framing, verifying.
struct StageWeights {
    double sampling = 0;
    double encoding = 0;
    double framing = 0;
    double verifying = 0;
};

// Caps, checks, names, encodes and then re-reads every frame. Reports "framing" 0..n and
// "verifying" 0..n through `progress` (counts always present, never forced).
Result<ConvertedFrames> write_webp_frames(const std::vector<RgbaFrame>& frames, const std::filesystem::path& output_dir,
                                          const MediaProgress& progress);

// Loads each keyed frame (PNG, or WebP by extension), refines its matte against `screen`,
// deletes the file once loaded and writes the frames with write_webp_frames. Every report is
// "framing" or "verifying" with completed/total on the 0..1000 scale of the weights.
Result<ConvertedFrames> finish_keyed_frames(const std::vector<std::string>& frame_names,
                                            const std::filesystem::path& input_dir,
                                            const std::filesystem::path& output_dir, ChromaScreen screen,
                                            const StageWeights& weights, const MediaProgress& progress);

// Re-reads every frame of `frames` in `dir`: each must decode at the frames' size. Reports
// "verifying" 0..n.
Status verify_webp_frames(const std::filesystem::path& dir, const ConvertedFrames& frames,
                          const MediaProgress& progress);

// One keyed frame finished on its own: matte refined, size capped, encoded and written as the
// index's frame file. The frames of a clip are then checked together, in frame order, by
// check_written_frames, with the texts write_webp_frames gives.
struct WrittenFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Status written;
};
WrittenFrame write_keyed_frame(RgbaFrame frame, ChromaScreen screen, const std::filesystem::path& dir,
                               std::size_t index);
Result<ConvertedFrames> check_written_frames(const std::vector<WrittenFrame>& written);

// The video path's finishing reports: "framing" and "verifying" counts of 0..n mapped onto the
// 0..1000 scale of the weights, after sampling and encoding.
MediaProgress keyed_finishing_progress(const StageWeights& weights, const MediaProgress& progress);

// Nearest integer, halves away from zero, negative as 0 and beyond the range as its maximum.
std::uint64_t progress_units(double value);

}  // namespace tovalin
