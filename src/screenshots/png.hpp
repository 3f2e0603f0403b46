#pragma once
// PNG files of 8-bit RGBA images: the encoder with its speed settings, and a decoder that
// reads any PNG into RGBA after checking the header's size.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/screen_capture.hpp"

namespace tovalin {

enum class PngFilter { None, Sub, Up, Paeth, All };
enum class PngStrategy { Default, Filtered, Rle, HuffmanOnly };

struct PngOptions {
    // The screenshot defaults: flat screen areas compress well with Sub and run-length
    // matching, at a fraction of the time libpng's own defaults take.
    PngFilter filter = PngFilter::Sub;
    PngStrategy strategy = PngStrategy::Rle;
    int level = 6;
};

Result<std::string> encode_png(const platform::RgbaImage& image, const PngOptions& options = {});

// Images above this many pixels are refused from their header, before anything is allocated.
inline constexpr std::uint64_t kMaxDecodedPixels = 64ull * 1000 * 1000;
Result<platform::RgbaImage> decode_png(std::string_view bytes, std::uint64_t max_pixels = kMaxDecodedPixels);

}  // namespace tovalin
