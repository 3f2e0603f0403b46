/*
 * Round-trips a generated frame through the PNG and lossless WebP codecs and demands identical
 * pixels, then feeds the strip decoder bad input and checks each refusal text. The generated frame
 * includes colour under zero alpha, which a codec that tidies invisible pixels would lose.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "media/png.hpp"
#include "media/strip.hpp"
#include "media/webp.hpp"
#include "support/media_fixtures.hpp"

namespace tovalin {
namespace {

std::uint32_t le32(const std::string& b, std::size_t at) {
    // Each byte goes through `uint8_t` first: a plain `char` may be signed, and 0xff would then
    // widen to 0xffffffff and swamp the other bytes.
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

RgbaFrame gradient(std::uint32_t w, std::uint32_t h) {
    RgbaFrame f(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = f.at(x, y);
            p[0] = std::uint8_t(x * 7);
            // Wraps on purpose of the cast: row 22 gives 286, stored as 30.
            p[1] = std::uint8_t(y * 13);
            p[2] = std::uint8_t(x + y);
            // Fully transparent pixels (the top row) keep colours of their own too.
            p[3] = std::uint8_t(x == 0 ? 255 : (x * y) % 255);
        }
    return f;
}

TEST(MediaCodecs, PngAndLosslessWebpRoundTripExactly) {
    auto frame = gradient(37, 23);
    auto png = encode_png_rgba(frame);
    ASSERT_TRUE(png) << png.error();
    auto back = decode_png_rgba(*png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 37u);
    EXPECT_EQ(back->pixels, frame.pixels);

    auto webp = encode_webp_lossless(frame.pixels.data(), frame.width, frame.height);
    ASSERT_TRUE(webp) << webp.error();
    // A simple-format file: RIFF of the whole size, WEBP, then exactly one VP8L chunk.
    ASSERT_GE(webp->size(), 20u);
    EXPECT_EQ(webp->substr(0, 4), "RIFF");
    // The RIFF size leaves out its own tag and size field, 8 bytes together.
    EXPECT_EQ(le32(*webp, 4), webp->size() - 8);
    EXPECT_EQ(webp->substr(8, 4), "WEBP");
    EXPECT_EQ(webp->substr(12, 4), "VP8L");
    // The payload starts at byte 20, and an odd one is followed by a padding byte that its size
    // does not count. So the sum is the file size or one less, which leaves no room for a second
    // chunk.
    EXPECT_GE(20 + le32(*webp, 16), webp->size() - 1);
    auto decoded = decode_webp_rgba(*webp);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->pixels, frame.pixels);
}

TEST(MediaCodecs, StripDecodingRefusesWithItsTexts) {
    auto good = encode_png_rgba(gradient(4, 4)).value();
    const std::string webp = encode_webp_lossless(gradient(4, 4).pixels.data(), 4, 4).value();
    struct Case {
        std::string bytes;
        std::string error;
    };
    const Case cases[] = {
        {"", "PNG download was empty"},
        {std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11), "Action strip must be PNG"},
        {webp, "Action strip must be PNG"},
        {good.substr(0, good.size() / 2), "Cannot decode PNG: "},
        // The header alone is refused: nothing of its 10^10 pixels is ever allocated.
        {testing::png_with_claimed_size(100000, 100000), "PNG exceeds the supported pixel limit"},
        {testing::png_with_claimed_size(8000, 8001), "PNG exceeds the supported pixel limit"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_strip_png(c.bytes);
        ASSERT_FALSE(decoded) << c.error;
        // Only the start is compared, because the decoding error goes on with a detail after the
        // colon.
        EXPECT_TRUE(decoded.error().starts_with(c.error)) << decoded.error();
    }
    EXPECT_TRUE(decode_strip_png(good));
}

}  // namespace
}  // namespace tovalin
