#pragma once
// PNG through libpng: any PNG into 8-bit RGBA, and 8-bit RGBA into PNG. The header is checked
// against the pixel limit before any pixel buffer exists.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "media/frame.hpp"

namespace tovalin {

inline constexpr std::uint64_t kPngPixelLimit = 64'000'000;

struct PngDecodeError {
    enum class Kind { Decode, ZeroPixels, TooLarge };
    Kind kind;
    std::string text;  // the decoder's own text for Decode
};

// True when the bytes begin with the PNG signature.
bool has_png_signature(std::string_view bytes);

// Decodes a PNG into straight RGBA (no alpha: opaque). An image of more than `max_pixels`
// pixels is refused from its header alone.
std::expected<RgbaFrame, PngDecodeError> decode_png_rgba(std::string_view bytes,
                                                         std::uint64_t max_pixels = kPngPixelLimit);
// The error as one text: "Cannot decode PNG: ..." or the fixed texts of the other kinds.
std::string png_error_text(const PngDecodeError& error);

Result<std::string> encode_png_rgba(const RgbaFrame& frame);

}  // namespace tovalin
