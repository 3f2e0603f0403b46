#pragma once
// One frame in memory and the screen colours frames are keyed against; shared by the PNG and
// WebP codecs, the keying of strips and videos, and frame finishing.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace tovalin {

// width x height pixels of 8-bit R, G, B and straight alpha, rows top to bottom.
struct RgbaFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;

    RgbaFrame() = default;
    RgbaFrame(std::uint32_t w, std::uint32_t h) : width(w), height(h), pixels(std::size_t(w) * h * 4, 0) {}
    std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return pixels.data() + (std::size_t(y) * width + x) * 4; }
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return pixels.data() + (std::size_t(y) * width + x) * 4;
    }
};

// The colour a clip or frame is keyed against.
enum class ChromaScreen { Blue, Green };
// The pet's screen colour as a preference the frames must confirm.
enum class ScreenColorHint { None, Green, Blue };

// How media work reports its stages: the stage name, optional counts and whether the report
// must pass the per-clip throttle. The clip pipeline binds it to the stage reports.
using MediaProgress = std::function<void(std::string_view stage, std::optional<std::uint64_t> completed,
                                         std::optional<std::uint64_t> total, bool force)>;

}  // namespace tovalin
