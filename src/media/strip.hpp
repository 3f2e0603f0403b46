#pragma once
// The strip path: one PNG image holding a grid of cells drawn on a blue or green screen,
// turned into keyed, cleaned clip frames without external tools.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "media/finish.hpp"
#include "media/frame.hpp"

namespace tovalin {

struct FrameLayout {
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
    std::uint32_t frame_count = 0;
    std::uint32_t fps = 0;
    bool operator==(const FrameLayout&) const = default;
};

inline constexpr std::uint32_t kMaxStripFrames = 256;

// Empty bytes, a non-PNG, a decoder error, zero pixels and more than 64,000,000 pixels each
// fail with their own text; the pixel limit is checked on the header, before decoding.
Result<RgbaFrame> decode_strip_png(std::string_view bytes);

// The layout checked against the image, first failing check first.
Status check_strip_layout(const FrameLayout& layout, std::uint32_t width, std::uint32_t height);
// Cells in reading order, frame_count of them; the layout must have passed the check.
std::vector<RgbaFrame> slice_strip_frames(const RgbaFrame& strip, const FrameLayout& layout);

// Keys the frame in place against the screen chosen with the hint and refines its matte.
Result<ChromaScreen> chroma_key_frame(RgbaFrame& frame, ScreenColorHint hint);
// Clears alpha along grid lines found in the frame's border bands.
void cleanup_strip_frame(RgbaFrame& frame);
// Frames 0..8 of a 3 x 3 nine-frame sheet: the 3-pixel margins facing a neighbouring cell,
// and thin slivers of neighbouring cells along those sides.
void clear_grid_margins(RgbaFrame& frame, std::uint32_t index);
void remove_edge_fragments(RgbaFrame& frame, std::uint32_t index);

// The whole path: checks, "sampling" (forced), decoding, layout, cutting, keying and clean-up,
// then write_webp_frames into `work_dir` with its reports passed on unforced.
Result<ConvertedFrames> process_strip(const std::optional<FrameLayout>& layout,
                                      const std::optional<std::string>& png_bytes, ScreenColorHint hint,
                                      const std::filesystem::path& work_dir, const MediaProgress& progress);

}  // namespace tovalin
