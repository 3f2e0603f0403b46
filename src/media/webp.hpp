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

struct WebPSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
// What the first bytes of a WebP file say of its picture, read from its headers alone.
enum class WebPHeader { size, need_more, invalid };
// The picture size the headers of `bytes` declare, decoding no pixel: `need_more` when `bytes`
// ends before the headers do (a prefix of the file was given), `invalid` for a file that is
// no WebP.
WebPHeader webp_declared_size(std::string_view bytes, WebPSize& size);

}  // namespace tovalin
