#include <gtest/gtest.h>

#include "media/chroma.hpp"

namespace tovalin {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

std::vector<std::uint8_t> rgb_frame(std::uint32_t w, std::uint32_t h, Rgb c) {
    std::vector<std::uint8_t> f(std::size_t(w) * h * 3);
    for (std::size_t p = 0; p < std::size_t(w) * h; ++p) std::copy(c.begin(), c.end(), f.begin() + p * 3);
    return f;
}

// Paints the first `n` edge samples (in visiting order) from `from` onward with `c`.
std::size_t paint_samples(std::vector<std::uint8_t>& f, std::uint32_t w, std::uint32_t h, std::size_t from,
                          std::size_t n, Rgb c) {
    std::size_t i = 0;
    for_each_edge_sample(w, h, [&](std::uint32_t x, std::uint32_t y) {
        if (i >= from && i < from + n) std::copy(c.begin(), c.end(), f.begin() + (std::size_t(y) * w + x) * 3);
        ++i;
    });
    return i;
}

TEST(ChromaScreen, ScreenPixelsBucketsAndVotes) {
    EXPECT_FALSE(is_screen_pixel(ChromaScreen::Blue, 10, 10, 64));
    EXPECT_TRUE(is_screen_pixel(ChromaScreen::Blue, 100, 100, 108));
    EXPECT_FALSE(is_screen_pixel(ChromaScreen::Blue, 100, 100, 107));
    EXPECT_TRUE(is_screen_pixel(ChromaScreen::Green, 60, 200, 70));
    EXPECT_FALSE(is_screen_pixel(ChromaScreen::Green, 190, 200, 70));
    EXPECT_FALSE(is_screen_pixel(ChromaScreen::Green, 60, 64, 10));

    auto blue = rgb_frame(64, 48, {0, 0, 255});
    EXPECT_EQ(detect_chroma_screen(blue, 64, 48, ChromaScreen::Blue), (std::vector<ScreenColour>{{0, 0, 255}}));
    EXPECT_EQ(vote_chroma_screen(blue, 64, 48, ScreenColorHint::None), ChromaScreen::Blue);
    // The hinted screen is found nowhere, so the vote decides.
    EXPECT_TRUE(detect_chroma_screen(blue, 64, 48, ChromaScreen::Green).empty());
    EXPECT_EQ(vote_chroma_screen(blue, 64, 48, ScreenColorHint::Green), ChromaScreen::Blue);
    EXPECT_FALSE(vote_chroma_screen({}, 0, 0, ScreenColorHint::None));

    // 20 x 20: 144 edge samples. Equal counts of at least 50 go to blue; 49 and 49 to none.
    for (auto [n, want] :
         {std::pair{50, std::optional(ChromaScreen::Blue)}, std::pair{49, std::optional<ChromaScreen>()}}) {
        auto f = rgb_frame(20, 20, {0, 0, 0});
        ASSERT_EQ(paint_samples(f, 20, 20, 0, n, {0, 0, 200}), 144u);
        paint_samples(f, 20, 20, n, n, {0, 200, 0});
        EXPECT_EQ(vote_chroma_screen(f, 20, 20, ScreenColorHint::None), want) << n;
    }

    // Equal counts keep the lower bucket key first: (0,0,20) before (0,1,20).
    auto tie = rgb_frame(20, 20, {0, 0, 0});
    paint_samples(tie, 20, 20, 0, 30, {0, 12, 240});
    paint_samples(tie, 20, 20, 30, 30, {0, 0, 240});
    EXPECT_EQ(detect_chroma_screen(tie, 20, 20, ChromaScreen::Blue),
              (std::vector<ScreenColour>{{0, 0, 240}, {0, 12, 240}}));
}

std::vector<std::uint8_t> thumb(Rgb edge) {
    auto t = rgb_frame(64, 64, {200, 120, 80});
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x)
            if (y < 3 || y >= 61 || x < 3 || x >= 61) std::copy(edge.begin(), edge.end(), t.begin() + (y * 64 + x) * 3);
    return t;
}

TEST(ChromaScreen, SettleFrameOfAFadingScreen) {
    const Rgb dark{10, 10, 30}, far{20, 20, 150}, near{20, 22, 198}, settled{20, 20, 200};
    EXPECT_EQ(settle_screen_frame({thumb(settled), thumb(settled)}, ScreenColorHint::Blue, 30), 0u);
    // 12 thumbnails at 30 fps: searched up to index 3 (a quarter of them).
    std::vector<std::vector<std::uint8_t>> fade = {thumb(dark), thumb(far), thumb(near), thumb(near)};
    for (int i = 0; i < 8; ++i) fade.push_back(thumb(settled));
    EXPECT_EQ(settle_screen_frame(fade, ScreenColorHint::None, 30), 2u);
    // The screen settles only after the limit: the closest edge colour within it wins.
    std::vector<std::vector<std::uint8_t>> late = {thumb(dark), thumb(far), thumb(near), thumb(far), thumb(far)};
    for (int i = 0; i < 7; ++i) late.push_back(thumb(settled));
    EXPECT_EQ(settle_screen_frame(late, ScreenColorHint::None, 30), 2u);
    // One frame per second limits the search to index 1.
    EXPECT_EQ(settle_screen_frame(fade, ScreenColorHint::None, 1), 1u);
    // No valid reference at the end: 0.
    auto no_screen = fade;
    no_screen.back() = thumb(dark);
    EXPECT_EQ(settle_screen_frame(no_screen, ScreenColorHint::None, 30), 0u);
}

TEST(ChromaScreen, PaletteDropsNearColoursAndKeepsSixteen) {
    EXPECT_EQ(merge_screen_palette({{0, 0, 250}, {0, 5, 250}, {0, 0, 239}}),
              (std::vector<ScreenColour>{{0, 0, 250}, {0, 0, 239}}));
    std::vector<ScreenColour> many;
    for (int i = 0; i < 20; ++i) many.push_back({0, 0, i * 12});
    EXPECT_EQ(merge_screen_palette(many).size(), 16u);
}

}  // namespace
}  // namespace tovalin
