#pragma once
// PNG files of screen captures: the encoder with its speed settings, and the decoding of a
// finished selection.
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

// Any PNG as RGBA, through the media decoder: an image over its pixel limit is refused from its
// header, before anything is allocated.
Result<platform::RgbaImage> decode_png(std::string_view bytes);

}  // namespace tovalin
