// The native sprite layer on its own: what a page message makes it draw (read back from a cairo
// image), the frame and the sprites over it, each frame decoded once, the frames it forgets,
// and messages that change nothing.
#include "platform/gtk/sprite_layer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "media/png.hpp"

using namespace tovalin;
using platform::RgbaImage;
using platform::SpriteLayer;

namespace {

// The reader in Fixture is expected to get the part after the host, with the query cut off and the
// percent signs left as they are: this address must arrive as "/%2Fpets%2Fp%2Fred.webp", without
// "?v=3". A layer that decoded the path or passed the query on would get "not found" and show
// nothing.
constexpr std::string_view kRed = "asset://localhost/%2Fpets%2Fp%2Fred.webp?v=3";
constexpr std::string_view kGreen = "asset://localhost/%2Fpets%2Fp%2Fgreen.webp";

RgbaImage solid(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    RgbaImage image{4, 4, std::vector<std::uint8_t>(4 * 4 * 4)};
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = r, image.pixels[i + 1] = g, image.pixels[i + 2] = b, image.pixels[i + 3] = 255;
    }
    return image;
}

// Holds a layer together with a log of what it asked for. The two logs are declared before the
// layer, so they exist before its callbacks can run and outlive it on destruction. Both callbacks
// capture `this`, so a copied or moved Fixture would leave them writing to the old object.
struct Fixture {
    std::map<std::string, int> decoded;
    std::vector<std::array<int, 4>> invalidated;
    SpriteLayer layer{[this](int x, int y, int w, int h) {
                          invalidated.push_back({x, y, w, h});
                      },
                      [this](std::string_view path) -> Result<RgbaImage> {
                          // Counted before the path is looked at, so failed reads are in the count
                          // too, and a path that was never asked for has no entry at all.
                          ++decoded[std::string(path)];
                          if (path == "/%2Fpets%2Fp%2Fred.webp") return solid(255, 0, 0);
                          if (path == "/%2Fpets%2Fp%2Fgreen.webp") return solid(0, 255, 0);
                          return fail("not found");
                      }};

    // The window's pixels after one draw over a buffer holding stale opaque blue: ARGB words.
    std::vector<std::uint32_t> draw() const {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 40);
        cairo_t* cr = cairo_create(s);
        // Opaque blue stands in for the previous contents of the window. If the layer painted
        // without clearing first, untouched pixels would read back as 0xff0000ff instead of 0.
        cairo_set_source_rgba(cr, 0, 0, 1, 1);
        cairo_paint(cr);
        layer.draw(cr);
        cairo_destroy(cr);
        // Cairo may hold back drawing, so the surface has to be flushed before its memory is read
        // directly.
        cairo_surface_flush(s);
        std::vector<std::uint32_t> out(40 * 40);
        const auto* data = cairo_image_surface_get_data(s);
        // The stride is in bytes and may be larger than 40 * 4, so the row offset is added to the
        // byte pointer before the cast to 32-bit words.
        const int stride = cairo_image_surface_get_stride(s);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) out[y * 40 + x] = reinterpret_cast<const std::uint32_t*>(data + y * stride)[x];
        cairo_surface_destroy(s);
        return out;
    }
};

// `keep` is raw JSON put in as it stands. An empty string leaves the key out, which is not the
// same message as "[]": without the key the layer forgets no frames, with an empty list it forgets
// those not on show.
std::string shown(std::string_view url, int x, int y, int w, int h, std::string keep = "") {
    return fmt::format(R"({{"frame":"{}","rect":[{},{},{},{}]{}}})", url, x, y, w, h,
                       keep.empty() ? "" : ",\"keep\":" + keep);
}

// Cairo's ARGB32 words hold alpha in the top byte and colours premultiplied by it. Opaque colours
// are unchanged by that, so these can be compared exactly.
constexpr std::uint32_t kOpaqueRed = 0xffff0000, kOpaqueGreen = 0xff00ff00, kClear = 0;

TEST(SpriteLayer, DrawsTheFrameOnShowScaledIntoItsRectangleAndNothingElse) {
    Fixture f;
    EXPECT_EQ(f.draw(), std::vector<std::uint32_t>(40 * 40, kClear)) << "nothing shown: the stale pixels go";
    f.layer.take(shown(kRed, 8, 8, 16, 16));
    auto px = f.draw();
    // Pixels are indexed as y * 40 + x. The rectangle covers 8 to 23 on both axes, so (16, 16) is
    // its middle and (9, 9) lies just inside the corner; a 4 x 4 image drawn without scaling would
    // end at 11 and miss the middle.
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
    // One call covers both places: the union of 8..24 and 20..28 is 8..28, and one pixel of margin
    // on each side gives 7..29, hence origin 7 and size 22.
    EXPECT_EQ(f.invalidated, (std::vector<std::array<int, 4>>{{7, 7, 22, 22}})) << "both places, at once";
    // the next frame in the same place: that place once; the same frame again: nothing
    f.invalidated.clear();
    f.layer.take(shown(kRed, 20, 20, 8, 8));
    f.layer.take(shown(kRed, 20, 20, 8, 8));
    // Two messages but one entry: the colour change redraws 20..28 with its margin (19, size 10),
    // and the repeated message adds none.
    EXPECT_EQ(f.invalidated, (std::vector<std::array<int, 4>>{{19, 19, 10, 10}}));
    EXPECT_EQ(f.draw()[24 * 40 + 24], kOpaqueRed);
    // nothing: the old place is drawn again, empty
    f.layer.take(R"({"frame":null})");
    EXPECT_FALSE(f.layer.showing());
    EXPECT_EQ(f.draw(), std::vector<std::uint32_t>(40 * 40, kClear));
}

// A PNG data URL of a w x h image of one colour (straight alpha).
std::string png_url(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a, std::uint32_t w = 4,
                    std::uint32_t h = 4) {
    RgbaFrame frame(w, h);
    for (std::size_t i = 0; i < frame.pixels.size(); i += 4)
        frame.pixels[i] = r, frame.pixels[i + 1] = g, frame.pixels[i + 2] = b, frame.pixels[i + 3] = a;
    return "data:image/png;base64," + base64_encode(encode_png_rgba(frame).value());
}

// The red frame at (8, 8, 16, 16) with `sprites` (JSON) over it and `images` (JSON) handed over.
std::string with_sprites(std::string_view sprites, std::string_view images = "") {
    // Leaving `images` out makes the sprites refer to images handed over by earlier messages,
    // which is how the tests check that the layer remembers them by id.
    return fmt::format(R"({{"frame":"{}","rect":[8,8,16,16],"sprites":{}{}}})", kRed, sprites,
                       images.empty() ? "" : fmt::format(R"(,"images":{})", images));
}

// ARGB channels of a premultiplied pixel.
std::array<int, 4> argb(std::uint32_t px) {
    // Shifts bind tighter than `&`, so each channel is moved down first and then masked:
    // 0xff800080 becomes {255, 128, 0, 128}.
    return {int(px >> 24), int(px >> 16 & 255), int(px >> 8 & 255), int(px & 255)};
}

// Half opacity of 255 is 127.5, which may round either way when blended, so each channel may be
// off by one.
void expect_near(std::uint32_t px, std::array<int, 4> want, std::string_view what) {
    auto got = argb(px);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], 1) << what << " channel " << c;
}

TEST(SpriteLayer, DrawsEachSpriteWithItsOpacityInItsRectangleOverTheFrame) {
    Fixture f;
    // half over the frame's right edge, at half opacity
    const std::string z = fmt::format(R"({{"z":"{}"}})", png_url(0, 0, 255, 255));
    f.layer.take(with_sprites(R"([{"image":"z","rect":[20,4,8,8],"opacity":0.5}])", z));
    EXPECT_EQ(f.invalidated, (std::vector<std::array<int, 4>>{{7, 3, 22, 22}})) << "frame and sprite, at once";
    auto px = f.draw();
    // Pixel (22, 10) lies in both the frame (x 8..24) and the sprite (x 20..28, y 4..12). Half
    // blue over opaque red keeps alpha at 255 and leaves half of each colour.
    expect_near(px[10 * 40 + 22], {255, 128, 0, 128}, "over the frame");
    // Pixel (26, 6) is past the frame's edge, so the sprite blends with cleared pixels. Alpha
    // stays at half, and blue is 128 rather than 255 because it is premultiplied.
    expect_near(px[6 * 40 + 26], {128, 0, 0, 128}, "over nothing");
    EXPECT_EQ(px[16 * 40 + 12], kOpaqueRed);
    EXPECT_EQ(px[2 * 40 + 24], kClear) << "above the sprite";
    EXPECT_EQ(px[6 * 40 + 30], kClear) << "right of the sprite";

    // the sprite moves: both its places are drawn again, the frame's are not
    f.invalidated.clear();
    f.layer.take(with_sprites(R"([{"image":"z","rect":[30,30,8,8]}])"));
    // The union of the old place (20, 4) to (28, 12) and the new one (30, 30) to (38, 38) runs
    // from (20, 4) to (38, 38). With the margin that is (19, 3) to (39, 39), so 20 wide and 36
    // high.
    EXPECT_EQ(f.invalidated, (std::vector<std::array<int, 4>>{{19, 3, 20, 36}}));
    px = f.draw();
    EXPECT_EQ(px[10 * 40 + 22], kOpaqueRed) << "no trail of the old place";
    EXPECT_EQ(px[34 * 40 + 34], 0xff0000ffu) << "opacity 1 when left out";

    // a message without sprites clears them; the image stays for the next ones
    f.invalidated.clear();
    f.layer.take(shown(kRed, 8, 8, 16, 16));
    EXPECT_EQ(f.invalidated, (std::vector<std::array<int, 4>>{{29, 29, 10, 10}}));
    EXPECT_EQ(f.layer.sprites_shown(), 0u);
    // The image outlives the sprite that used it, so a page need not send its pixels again to show
    // it later.
    EXPECT_EQ(f.layer.images_kept(), 1u);
    px = f.draw();
    EXPECT_EQ(px[34 * 40 + 34], kClear);
    EXPECT_EQ(px[16 * 40 + 16], kOpaqueRed);

    // the same id handed over anew draws the new pixels; the same message again changes nothing
    const std::string green = fmt::format(R"({{"z":"{}"}})", png_url(0, 255, 0, 255));
    f.layer.take(with_sprites(R"([{"image":"z","rect":[30,30,8,8]}])", green));
    EXPECT_EQ(f.draw()[34 * 40 + 34], kOpaqueGreen);
    f.invalidated.clear();
    f.layer.take(with_sprites(R"([{"image":"z","rect":[30,30,8,8]}])"));
    // The earlier message carried `images` and this one does not, yet the sprite list is equal and
    // the stored image untouched, so there is nothing to redraw.
    EXPECT_TRUE(f.invalidated.empty());

    // with no frame the sprites still show; the page going takes them all
    f.layer.take(R"({"frame":null,"sprites":[{"image":"z","rect":[0,0,4,4]}]})");
    px = f.draw();
    EXPECT_EQ(px[2 * 40 + 2], kOpaqueGreen);
    EXPECT_EQ(px[16 * 40 + 16], kClear);
    f.invalidated.clear();
    f.layer.clear();
    // The margin is not cut off at the window's edge: a sprite at (0, 0, 4, 4) gives an origin of
    // -1 and a size of 6.
    EXPECT_EQ(f.invalidated, (std::vector<std::array<int, 4>>{{-1, -1, 6, 6}}));
    EXPECT_EQ(f.layer.sprites_shown(), 0u);
    EXPECT_EQ(f.layer.images_kept(), 0u);
    EXPECT_EQ(f.draw(), std::vector<std::uint32_t>(40 * 40, kClear));
}

TEST(SpriteLayer, AnImageItCannotReadShowsNothingAndMalformedSpritesChangeNothing) {
    const std::string z = fmt::format(R"({{"z":"{}"}})", png_url(0, 0, 255, 255));
    const std::string sprite = R"([{"image":"z","rect":[30,30,8,8]}])";
    // well formed, but nothing to draw: the frame moves on, the sprite shows nothing
    for (const std::string& images :
         {std::string(R"({"z":"data:image/png;base64,AAAA"})"), std::string(R"({"z":"data:image/png;base64,!"})"),
          fmt::format(R"({{"z":"{}"}})", png_url(0, 0, 255, 255, 513, 512)),
          std::string(R"({"z":"data:image/webp;base64,AAAA"})"), std::string(R"({"z":"https://cdn.example/z.png"})"),
          std::string(R"({"y":"data:image/png;base64,AAAA"})")}) {
        // A fresh layer for each case, so no earlier "z" image is stored that the sprite could
        // fall back on. The cases are bytes that are not a PNG, broken base64, a picture one
        // column wider than 512 x 512, another media type, a web address, and an image under a
        // different id.
        Fixture f;
        f.layer.take(
            fmt::format(R"({{"frame":"{}","rect":[0,0,4,4],"sprites":{},"images":{}}})", kGreen, sprite, images));
        auto px = f.draw();
        EXPECT_EQ(px[0], kOpaqueGreen) << images;
        EXPECT_EQ(px[34 * 40 + 34], kClear) << images;
    }
    std::string too_many = "[";
    // `<=` makes the list one longer than the limit, with entries that are otherwise well formed,
    // so the count alone is the reason to refuse it. The image map below is built in the same way.
    for (std::size_t i = 0; i <= platform::kSpritesMax; ++i)
        too_many += std::string(i ? "," : "") + R"({"image":"z","rect":[0,0,1,1]})";
    too_many += "]";
    std::string too_many_images = "{";
    for (std::size_t i = 0; i <= platform::kSpriteImagesMax; ++i)
        too_many_images += fmt::format(R"({}"i{}":"data:,")", i ? "," : "", i);
    too_many_images += "}";
    for (const std::string& message : {
             fmt::format(R"({{"frame":"{}","rect":[0,0,4,4],"sprites":{{}}}})", kGreen),
             fmt::format(R"({{"frame":"{}","rect":[0,0,4,4],"sprites":{}}})", kGreen, too_many),
             fmt::format(R"({{"frame":"{}","rect":[0,0,4,4],"sprites":[3]}})", kGreen),
             fmt::format(R"({{"frame":"{}","rect":[0,0,4,4],"sprites":[{{"rect":[0,0,4,4]}}]}})", kGreen),
             fmt::format(R"({{"frame":"{}","rect":[0,0,4,4],"sprites":[{{"image":"z"}}]}})", kGreen),
             fmt::format(R"({{"frame":"{}","rect":[0,0,4,4],"sprites":[{{"image":1,"rect":[0,0,4,4]}}]}})", kGreen),
             fmt::format(R"({{"frame":"{}","rect":[0,0,4,4],"sprites":[{{"image":"z","rect":[0,0,-4,4]}}]}})", kGreen),
             fmt::format(
                 R"({{"frame":"{}","rect":[0,0,4,4],"sprites":[{{"image":"z","rect":[0,0,4,4],"opacity":2}}]}})",
                 kGreen),
             fmt::format(
                 R"({{"frame":"{}","rect":[0,0,4,4],"sprites":[{{"image":"z","rect":[0,0,4,4],"opacity":"1"}}]}})",
                 kGreen),
             fmt::format(R"({{"frame":"{}","rect":[0,0,4,4],"images":[]}})", kGreen),
             fmt::format(R"({{"frame":"{}","rect":[0,0,4,4],"images":{{"z":3}}}})", kGreen),
             fmt::format(R"({{"frame":"{}","rect":[0,0,4,4],"images":{{"":"data:,"}}}})", kGreen),
             fmt::format(R"({{"frame":"{}","rect":[0,0,4,4],"images":{}}})", kGreen, too_many_images),
         }) {
        // Each message names the green frame at another place. If any part of it took effect, the
        // red frame or the blue sprite set up first would change.
        Fixture f;
        f.layer.take(with_sprites(sprite, z));
        f.layer.take(message);
        auto px = f.draw();
        EXPECT_EQ(px[16 * 40 + 16], kOpaqueRed) << message;
        EXPECT_EQ(px[34 * 40 + 34], 0xff0000ffu) << message;
        // The bad part must be found before the frame is loaded: the green file is never asked
        // for. `count` is used because `[]` would insert an entry.
        EXPECT_EQ(f.decoded.count("/%2Fpets%2Fp%2Fgreen.webp"), 0u) << message;
    }
}

TEST(SpriteLayer, DecodesEachFrameOnceAndForgetsTheFramesNoLongerKept) {
    Fixture f;
    // Showing the two frames in turn makes the layer return to one that is no longer on show, so a
    // single remembered frame would not be enough to keep both counts at 1.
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
    // The previous message dropped red, so showing it again decodes it a second time. Green stays
    // because `keep` names it, and red because it is on show, which makes two frames.
    EXPECT_EQ(f.decoded["/%2Fpets%2Fp%2Fred.webp"], 2);
    // the page goes: nothing shows, nothing is kept
    f.layer.clear();
    EXPECT_FALSE(f.layer.showing());
    EXPECT_EQ(f.layer.frames_kept(), 0u);
}

TEST(SpriteLayer, AFrameItCannotReadShowsNothingAndMalformedMessagesChangeNothing) {
    // These messages are well formed, so they do replace the frame: red must go even though
    // nothing can take its place. Leaving it up would show a picture the page has moved on from.
    for (std::string_view url : {"asset://localhost/%2Fmissing.webp", "https://cdn.example/f.webp",
                                 "file:///etc/passwd", "asset://localhost/"}) {
        Fixture f;
        f.layer.take(shown(kRed, 0, 0, 4, 4));
        f.layer.take(shown(url, 0, 0, 4, 4));
        EXPECT_FALSE(f.layer.showing()) << url;
        EXPECT_EQ(f.draw()[0], kClear) << url;
    }
    // Here the message itself is broken: not JSON, not an object, no usable frame, or a rectangle
    // that is missing, short, negative in size, far out of range or not numeric. Red must stay on
    // show and green must not be read.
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
