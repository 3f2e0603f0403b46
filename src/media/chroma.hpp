#pragma once
// Finding the coloured screen behind generated media: which screen a frame shows, its most
// frequent colours along the frame's edges, the frame where a fading-in screen has settled,
// and the merged palette the keying removes. Pure functions of their inputs.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "media/frame.hpp"

namespace tovalin {

struct ScreenColour {
    int r = 0, g = 0, b = 0;
    bool operator==(const ScreenColour&) const = default;
};

inline constexpr const char* kNoChromaScreenText =
    "No chroma screen found at the video edges. Brindlecraft supports blue-screen (and legacy green-screen) MP4 only.";

// A pixel of the given screen: its channel >= 65 and >= 1.08 x each other channel.
bool is_screen_pixel(ChromaScreen screen, std::uint8_t r, std::uint8_t g, std::uint8_t b);

// The edge band of a frame: calls visit(x, y) for every examined position, row by row.
template <class Visit>
void for_each_edge_sample(std::uint32_t w, std::uint32_t h, Visit&& visit) {
    if (w == 0 || h == 0) return;
    const std::uint32_t bx = std::max<std::uint32_t>(static_cast<std::uint32_t>(0.06 * w), 2);
    const std::uint32_t by = std::max<std::uint32_t>(static_cast<std::uint32_t>(0.06 * h), 2);
    const std::uint32_t step = std::max<std::uint32_t>(std::min(w, h) / 240, 1);
    const std::uint32_t bottom = h > by ? h - by : 0, right = w > bx ? w - bx : 0;
    for (std::uint32_t y = 0; y < h; y += step) {
        bool whole_row = y < by || y >= bottom;
        for (std::uint32_t x = 0; x < w; x += step)
            if (whole_row || x < bx || x >= right) visit(x, y);
    }
}

// The up to `limit` most frequent screen colours (12-level buckets, averaged) among the edge
// samples of a frame with `channels` bytes per pixel (3: RGB, 4: RGBA); most frequent first,
// equal counts by lower bucket key first.
std::vector<ScreenColour> ranked_screen_colours(std::span<const std::uint8_t> pixels, std::uint32_t w, std::uint32_t h,
                                                int channels, ChromaScreen screen, std::size_t limit = 4);

// Counts of blue and green pixels among the edge samples.
struct ScreenVotes {
    std::size_t blue = 0;
    std::size_t green = 0;
};
ScreenVotes count_screen_votes(std::span<const std::uint8_t> pixels, std::uint32_t w, std::uint32_t h, int channels);

// Raw RGB frames.
std::optional<ChromaScreen> vote_chroma_screen(std::span<const std::uint8_t> rgb, std::uint32_t w, std::uint32_t h,
                                               ScreenColorHint hint);
std::vector<ScreenColour> detect_chroma_screen(std::span<const std::uint8_t> rgb, std::uint32_t w, std::uint32_t h,
                                               ChromaScreen screen);

// The mean colour of a 64 x 64 RGB thumbnail's 3-pixel border where the screen channel leads
// both others by 40 or more; absent with fewer than 50 such pixels.
struct EdgeColour {
    double r = 0, g = 0, b = 0;
};
std::optional<EdgeColour> thumbnail_edge_colour(std::span<const std::uint8_t> thumb, ChromaScreen screen);
// The screen the thumbnails' edge colours are taken against.
ChromaScreen thumbnail_screen(const std::vector<std::vector<std::uint8_t>>& thumbnails, ScreenColorHint hint);
// The first source frame (thumbnail index) from which the screen has settled.
std::size_t settle_screen_frame(const std::vector<std::vector<std::uint8_t>>& thumbnails, ScreenColorHint hint,
                                double frame_rate);

// Drops colours within distance 10 of one already kept; at most 16.
std::vector<ScreenColour> merge_screen_palette(const std::vector<ScreenColour>& colours);

}  // namespace tovalin
