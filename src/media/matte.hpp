#pragma once
// Matte clean-up and size capping of keyed frames.
#include <cstdint>
#include <span>

#include "media/frame.hpp"

namespace tovalin {

// Separates the screen background reached from the border (alpha < 128, four-way) from the
// subject: clears the far background, makes the subject's interior opaque and removes the
// screen colour's spill from it, and leaves a three-pixel band either side of the boundary
// as keyed. Does nothing for an empty frame or a buffer shorter than width x height x 4.
void refine_matte(std::span<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, ChromaScreen screen);

inline constexpr std::uint32_t kMaxFrameSide = 512;

// The frame unchanged when its longer side is at most 512, else resampled with Lanczos3 to
// 512 on the longer side (sizes rounded half away from zero, at least 1).
RgbaFrame cap_frame_size(RgbaFrame frame);

// Lanczos3 (radius 3), vertical pass then horizontal, on premultiplied alpha.
RgbaFrame resize_lanczos3(const RgbaFrame& frame, std::uint32_t width, std::uint32_t height);

}  // namespace tovalin
