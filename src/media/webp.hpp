#pragma once
// Lossless WebP through libwebp: a simple-format file (RIFF/WEBP with one VP8L chunk, alpha
// included) and its decoding back into RGBA.
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "media/frame.hpp"

namespace tovalin {

// Lossless WebP bytes of the RGBA pixels with the encoder's default lossless settings.
Result<std::string> encode_webp_lossless(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height);

Result<RgbaFrame> decode_webp_rgba(std::string_view bytes);

}  // namespace tovalin
