#pragma once
// Synthetic media for the clip tests and benchmarks: screen-coloured cells with a round
// subject, a 3 x 3 strip with grid lines and slivers, and hand-made PNG headers.
#include <array>
#include <cstdint>
#include <string>

#include "media/frame.hpp"

namespace tovalin::testing {

inline constexpr std::uint8_t kBlueScreen[3] = {20, 40, 230};
inline constexpr std::uint8_t kGreenScreen[3] = {30, 200, 60};
inline constexpr std::uint8_t kSubject[3] = {230, 140, 60};
inline constexpr std::uint8_t kGridLine[3] = {30, 30, 30};

// A w x h frame of one RGBA colour.
RgbaFrame filled(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba);

// An opaque cell of the screen colour with a filled disc of the subject colour in its centre.
RgbaFrame screen_cell(std::uint32_t w, std::uint32_t h, const std::uint8_t screen[3], std::uint32_t radius);

struct StripSheet {
    RgbaFrame image;
    std::uint32_t cell = 0;  // square cells
};
// A 3 x 3 sheet of `cell`-sized cells on blue: 2-pixel dark grid lines on every cell boundary
// and the outer border, and a 1-pixel sliver of subject colour 4 rows inside the top edge of
// each cell of the middle row.
StripSheet three_by_three_sheet(std::uint32_t cell = 120);

// A 128 x 128 lossless WebP frame, transparent but for a block of one colour over columns 32 to
// 95 from row `top` down (a pet's clip frame whose colour says which clip is drawn); empty when
// it cannot be encoded.
std::string block_frame_webp(const std::array<std::uint8_t, 3>& colour, int top);

// Bytes of a PNG whose header claims width x height RGBA pixels, with a tiny data chunk.
std::string png_with_claimed_size(std::uint32_t width, std::uint32_t height);

}  // namespace tovalin::testing
