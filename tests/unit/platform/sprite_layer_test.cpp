// The native sprite layer on its own: what a page message makes it draw (read back from a cairo
// image), each frame decoded once, the frames it forgets, and messages that change nothing.
#include "platform/gtk/sprite_layer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

using namespace tovalin;
using platform::RgbaImage;
using platform::SpriteLayer;

namespace {

constexpr std::string_view kRed = "asset://localhost/%2Fpets%2Fp%2Fred.webp?v=3";
constexpr std::string_view kGreen = "asset://localhost/%2Fpets%2Fp%2Fgreen.webp";

RgbaImage solid(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    RgbaImage image{4, 4, std::vector<std::uint8_t>(4 * 4 * 4)};
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = r, image.pixels[i + 1] = g, image.pixels[i + 2] = b, image.pixels[i + 3] = 255;
    }
    return image;
}

struct Fixture {
    std::map<std::string, int> decoded;
    std::vector<std::array<int, 4>> invalidated;
    SpriteLayer layer{[this](int x, int y, int w, int h) {
                          invalidated.push_back({x, y, w, h});
                      },
                      [this](std::string_view path) -> Result<RgbaImage> {
                          ++decoded[std::string(path)];
                          if (path == "/%2Fpets%2Fp%2Fred.webp") return solid(255, 0, 0);
                          if (path == "/%2Fpets%2Fp%2Fgreen.webp") return solid(0, 255, 0);
                          return fail("not found");
                      }};

    // The window's pixels after one draw over a buffer holding stale opaque blue: ARGB words.
    std::vector<std::uint32_t> draw() const {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 40);
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgba(cr, 0, 0, 1, 1);
        cairo_paint(cr);
        layer.draw(cr);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        std::vector<std::uint32_t> out(40 * 40);
        const auto* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) out[y * 40 + x] = reinterpret_cast<const std::uint32_t*>(data + y * stride)[x];
        cairo_surface_destroy(s);
        return out;
    }
};

std::string shown(std::string_view url, int x, int y, int w, int h, std::string keep = "") {
    return fmt::format(R"({{"frame":"{}","rect":[{},{},{},{}]{}}})", url, x, y, w, h,
                       keep.empty() ? "" : ",\"keep\":" + keep);
}

constexpr std::uint32_t kOpaqueRed = 0xffff0000, kOpaqueGreen = 0xff00ff00, kClear = 0;

TEST(SpriteLayer, DrawsTheFrameOnShowScaledIntoItsRectangleAndNothingElse) {
    Fixture f;
    EXPECT_EQ(f.draw(), std::vector<std::uint32_t>(40 * 40, kClear)) << "nothing shown: the stale pixels go";
    f.layer.take(shown(kRed, 8, 8, 16, 16));
    auto px = f.draw();
    EXPECT_EQ(px[16 * 40 + 16], kOpaqueRed);
    EXPECT_EQ(px[9 * 40 + 9], kOpaqueRed);
    EXPECT_EQ(px[4 * 40 + 4], kClear);
    EXPECT_EQ(px[30 * 40 + 30], kClear);
    // another frame elsewhere: only it shows; both places are drawn again
    f.invalidated.clear();
    f.layer.take(shown(kGreen, 20, 20, 8, 8));
    px = f.draw();
    EXPECT_EQ(px[16 * 40 + 16], kClear);
    EXPECT_EQ(px[24 * 40 + 24], kOpaqueGreen);
    ASSERT_EQ(f.invalidated.size(), 2u);
    EXPECT_EQ(f.invalidated[0], (std::array<int, 4>{7, 7, 18, 18}));
    EXPECT_EQ(f.invalidated[1], (std::array<int, 4>{19, 19, 10, 10}));
    // the next frame in the same place: that place once; the same frame again: nothing
    f.invalidated.clear();
    f.layer.take(shown(kRed, 20, 20, 8, 8));
    f.layer.take(shown(kRed, 20, 20, 8, 8));
    EXPECT_EQ(f.invalidated, (std::vector<std::array<int, 4>>{{19, 19, 10, 10}}));
    EXPECT_EQ(f.draw()[24 * 40 + 24], kOpaqueRed);
    // nothing: the old place is drawn again, empty
    f.layer.take(R"({"frame":null})");
    EXPECT_FALSE(f.layer.showing());
    EXPECT_EQ(f.draw(), std::vector<std::uint32_t>(40 * 40, kClear));
}

TEST(SpriteLayer, DecodesEachFrameOnceAndForgetsTheFramesNoLongerKept) {
    Fixture f;
    for (int i = 0; i < 3; ++i) {
        f.layer.take(shown(kRed, 0, 0, 4, 4));
        f.layer.take(shown(kGreen, 0, 0, 4, 4));
    }
    EXPECT_EQ(f.decoded["/%2Fpets%2Fp%2Fred.webp"], 1);
    EXPECT_EQ(f.decoded["/%2Fpets%2Fp%2Fgreen.webp"], 1);
    EXPECT_EQ(f.layer.frames_kept(), 2u);
    // the frame on show stays whatever the page keeps; the others go
    f.layer.take(shown(kGreen, 0, 0, 4, 4, "[]"));
    EXPECT_EQ(f.layer.frames_kept(), 1u);
    f.layer.take(shown(kRed, 0, 0, 4, 4, fmt::format(R"(["{}"])", kGreen)));
    EXPECT_EQ(f.layer.frames_kept(), 2u);
    EXPECT_EQ(f.decoded["/%2Fpets%2Fp%2Fred.webp"], 2);
    // the page goes: nothing shows, nothing is kept
    f.layer.clear();
    EXPECT_FALSE(f.layer.showing());
    EXPECT_EQ(f.layer.frames_kept(), 0u);
}

TEST(SpriteLayer, AFrameItCannotReadShowsNothingAndMalformedMessagesChangeNothing) {
    for (std::string_view url : {"asset://localhost/%2Fmissing.webp", "https://cdn.example/f.webp",
                                 "file:///etc/passwd", "asset://localhost/"}) {
        Fixture f;
        f.layer.take(shown(kRed, 0, 0, 4, 4));
        f.layer.take(shown(url, 0, 0, 4, 4));
        EXPECT_FALSE(f.layer.showing()) << url;
        EXPECT_EQ(f.draw()[0], kClear) << url;
    }
    for (std::string_view message : {"", "not json", "[]", R"({"rect":[0,0,4,4]})", R"({"frame":3,"rect":[0,0,4,4]})",
                                     R"({"frame":"asset://localhost/%2Fpets%2Fp%2Fgreen.webp"})",
                                     R"({"frame":"asset://localhost/%2Fpets%2Fp%2Fgreen.webp","rect":[0,0,4]})",
                                     R"({"frame":"asset://localhost/%2Fpets%2Fp%2Fgreen.webp","rect":[0,0,-4,4]})",
                                     R"({"frame":"asset://localhost/%2Fpets%2Fp%2Fgreen.webp","rect":[0,1e9,4,4]})",
                                     R"({"frame":"asset://localhost/%2Fpets%2Fp%2Fgreen.webp","rect":[0,"0",4,4]})"}) {
        Fixture f;
        f.layer.take(shown(kRed, 0, 0, 4, 4));
        f.layer.take(message);
        EXPECT_TRUE(f.layer.showing()) << message;
        EXPECT_EQ(f.draw()[0], kOpaqueRed) << message;
        EXPECT_EQ(f.decoded.count("/%2Fpets%2Fp%2Fgreen.webp"), 0u) << message;
    }
}

}  // namespace
