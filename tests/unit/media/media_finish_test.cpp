/*
 * Follows cut-out frames through the last steps before they become a clip: the matte is refined,
 * the size is capped, the frames are written as numbered WebP files and read back. Small painted
 * frames make each pixel rule visible at known coordinates. A recorder keeps the progress reports
 * so that their exact order and numbers can be compared.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/fs.hpp"
#include "media/finish.hpp"
#include "media/matte.hpp"
#include "media/png.hpp"
#include "media/webp.hpp"
#include "support/media_fixtures.hpp"
#include "support/result_text.hpp"
#include "support/temp_home.hpp"

namespace tovalin {
namespace {

namespace fs = std::filesystem;

using testing::filled;

// `x1` and `y1` are exclusive: 8 to 12 paints the four columns 8, 9, 10 and 11.
void paint(RgbaFrame& f, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
           std::array<std::uint8_t, 4> c) {
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) std::copy(c.begin(), c.end(), f.at(x, y));
}

std::array<std::uint8_t, 4> px(const RgbaFrame& f, std::uint32_t x, std::uint32_t y) {
    auto* p = f.at(x, y);
    return {p[0], p[1], p[2], p[3]};
}

struct Report {
    std::string stage;
    std::uint64_t done, total;
    bool operator==(const Report&) const = default;
};

// Turns progress callbacks into a list that can be compared. The callback holds a pointer to the
// recorder, so the recorder must outlive it and must not be moved while it is in use.
struct Recorder {
    std::vector<Report> reports;
    MediaProgress fn() {
        return [this](std::string_view s, std::optional<std::uint64_t> d, std::optional<std::uint64_t> t, bool force) {
            EXPECT_FALSE(force);
            // A missing count is stored as the largest 64-bit value, so it cannot pass for a real
            // 0 in a comparison.
            reports.push_back({std::string(s), d.value_or(~0ull), t.value_or(~0ull)});
        };
    }
};

TEST(RefineMatte, ClearsFarBackgroundFillsInteriorAndRemovesSpill) {
    // Transparent everywhere: all bytes become 0.
    auto clear = filled(20, 20, {40, 200, 40, 100});
    refine_matte(clear.pixels, 20, 20, ChromaScreen::Green);
    EXPECT_TRUE(std::all_of(clear.pixels.begin(), clear.pixels.end(), [](auto b) { return b == 0; }));

    // Opaque border: no background; bright or half-opaque pixels become opaque, others keep alpha.
    auto framed = filled(20, 20, {80, 80, 80, 200});
    // The background is found from the frame's border inwards. This patch is fainter than the
    // alpha of 100 cleared above, but the opaque pixels around it cut it off from the border, so
    // it is not background.
    paint(framed, 8, 8, 12, 12, {10, 10, 10, 30});  // dark and faint: unchanged
    paint(framed, 5, 5, 6, 6, {90, 10, 10, 30});    // bright and faint: opaque
    refine_matte(framed.pixels, 20, 20, ChromaScreen::Blue);
    EXPECT_EQ(px(framed, 0, 0), (std::array<std::uint8_t, 4>{80, 80, 80, 255}));
    EXPECT_EQ(px(framed, 9, 9), (std::array<std::uint8_t, 4>{10, 10, 10, 30}));
    EXPECT_EQ(px(framed, 5, 5), (std::array<std::uint8_t, 4>{90, 10, 10, 255}));

    // A subject on a cleared background with a transparent hole in it; green spill.
    auto f = filled(40, 40, {0, 255, 0, 0});
    // Covers columns and rows 8 to 31. The checks below depend on the distance to that edge: x = 6
    // lies two pixels outside and keeps its colour, x = 9 is one pixel inside and is left alone,
    // and (14, 14) is deep enough to be treated as interior.
    paint(f, 8, 8, 32, 32, {10, 120, 90, 200});
    paint(f, 18, 18, 22, 22, {200, 0, 0, 20});  // hole: below 24, keeps its alpha
    paint(f, 24, 24, 26, 26, {10, 200, 90, 200});
    refine_matte(f.pixels, 40, 40, ChromaScreen::Green);
    EXPECT_EQ(px(f, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));          // far background
    EXPECT_EQ(px(f, 6, 20), (std::array<std::uint8_t, 4>{0, 255, 0, 0}));       // background near the subject
    EXPECT_EQ(px(f, 9, 20), (std::array<std::uint8_t, 4>{10, 120, 90, 200}));   // subject near the background
    // Green 120 leads the larger of red 10 and blue 90 by 30, which counts as spill, so it is
    // lowered to 90. A lead of 110, as in the next check, is taken as the subject's own green.
    EXPECT_EQ(px(f, 14, 14), (std::array<std::uint8_t, 4>{10, 90, 90, 255}));   // interior, spill removed
    EXPECT_EQ(px(f, 25, 25), (std::array<std::uint8_t, 4>{10, 200, 90, 255}));  // green lead of 110 stays
    EXPECT_EQ(px(f, 19, 19), (std::array<std::uint8_t, 4>{200, 0, 0, 20}));     // the hole is not background
}

TEST(CapFrameSize, SizesAndPremultipliedEdges) {
    struct Case {
        std::uint32_t w, h, cw, ch;
    };
    // The longer side becomes 512 and the other is rounded to the nearest pixel: 300 x 512 / 513 =
    // 299.4 gives 299, and 300 x 512 / 900 = 170.7 gives 171. The 2000 x 3 frame gives 0.77, which
    // must end as 1 and not 0.
    for (auto c : {Case{512, 300, 512, 300}, Case{513, 300, 512, 299}, Case{1024, 768, 512, 384}, Case{2000, 3, 512, 1},
                   Case{600, 401, 512, 342}, Case{300, 900, 171, 512}}) {
        auto capped = cap_frame_size(RgbaFrame(c.w, c.h));
        EXPECT_EQ(capped.width, c.cw) << c.w << "x" << c.h;
        EXPECT_EQ(capped.height, c.ch) << c.w << "x" << c.h;
    }
    // A flat colour stays exactly that colour (the taps of every position sum to one).
    auto flat = cap_frame_size(filled(1030, 700, {10, 200, 30, 255}));
    for (std::size_t p = 0; p < std::size_t(flat.width) * flat.height; ++p)
        ASSERT_EQ((std::array<std::uint8_t, 4>{flat.pixels[p * 4], flat.pixels[p * 4 + 1], flat.pixels[p * 4 + 2],
                                               flat.pixels[p * 4 + 3]}),
                  (std::array<std::uint8_t, 4>{10, 200, 30, 255}))
            << p;
    // White subject on cleared (transparent black) background: edges keep the subject's colour.
    auto f = filled(1024, 64, {0, 0, 0, 0});
    // The edge at x = 512 lands at 256 after halving, so the columns checked below lie on both
    // sides of it. Averaging plain colours would mix the black of the cleared pixels into the
    // white, while weighting by alpha keeps it white.
    paint(f, 0, 0, 512, 64, {255, 255, 255, 255});
    auto capped = cap_frame_size(f);
    for (std::uint32_t x = 250; x < 262; ++x) {
        auto p = px(capped, x, 16);
        // A pixel with zero alpha has no colour to recover.
        if (p[3] == 0) continue;
        EXPECT_GE(p[0], 250) << "x=" << x << " alpha=" << int(p[3]);
    }
}

TEST(WriteWebpFrames, NamesReportsAndDimensionChecks) {
    testing::TempHome home;
    auto dir = home.root() / "out" / "frames";
    std::vector<RgbaFrame> frames(12, filled(8, 6, {1, 2, 3, 255}));
    Recorder rec;
    auto done = write_webp_frames(frames, dir, rec.fn());
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->width, 8u);
    EXPECT_EQ(done->height, 6u);
    ASSERT_EQ(done->frames.size(), 12u);
    EXPECT_EQ(done->frames.front(), "0000.webp");
    EXPECT_EQ(done->frames.back(), "0011.webp");
    // Each of the two stages reports its start as well as each frame: 2 x (1 + 12) = 26.
    ASSERT_EQ(rec.reports.size(), 26u);
    EXPECT_EQ(rec.reports[0], (Report{"framing", 0, 12}));
    EXPECT_EQ(rec.reports[12], (Report{"framing", 12, 12}));
    EXPECT_EQ(rec.reports[13], (Report{"verifying", 0, 12}));
    EXPECT_EQ(rec.reports[25], (Report{"verifying", 12, 12}));
    auto decoded = decode_webp_rgba(read_file(dir / "0011.webp").value());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(px(*decoded, 3, 3), (std::array<std::uint8_t, 4>{1, 2, 3, 255}));

    // The sizes are compared after capping: 400 rows become 341 and 401 become 342, so these two
    // differ. The pair below starts out different but both become 512 x 341 and are accepted.
    auto mixed = write_webp_frames({RgbaFrame(600, 400), RgbaFrame(600, 401)}, home.root() / "mixed", {});
    EXPECT_EQ(testing::error_text(mixed), "Converted frames have inconsistent dimensions");
    auto same = write_webp_frames({RgbaFrame(1200, 800), RgbaFrame(600, 400)}, home.root() / "same", {});
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(same->width, 512u);
    EXPECT_EQ(same->height, 341u);
}

void write_png(const fs::path& path, const RgbaFrame& f) {
    // Binary mode matters where text mode translates newlines, which would corrupt the PNG bytes.
    std::ofstream(path, std::ios::binary) << encode_png_rgba(f).value();
}

TEST(FinishKeyedFrames, MapsProgressOntoWeightsAndDeletesLoadedFrames) {
    testing::TempHome home;
    auto dir = home.root() / "work";
    fs::create_directories(dir);
    write_png(dir / "k1.png", filled(16, 16, {200, 30, 30, 255}));
    write_png(dir / "k2.png", filled(16, 16, {200, 30, 30, 255}));
    Recorder rec;
    // The weights add up to 1, reported as 1000. The first two, 0.1 and 0.2, count as already
    // done, so framing starts at 300. Its weight of 0.3 takes it to 600, with 450 after one of two
    // frames, and verifying adds 0.4 to reach 1000. Loading and encoding each run over the same
    // 300 to 600 span, so the number drops back once.
    auto done = finish_keyed_frames({"k1.png", "k2.png"}, dir, dir, ChromaScreen::Blue, {0.1, 0.2, 0.3, 0.4}, rec.fn());
    ASSERT_TRUE(done) << done.error();
    EXPECT_FALSE(fs::exists(dir / "k1.png"));
    EXPECT_TRUE(fs::exists(dir / "0001.webp"));
    const std::vector<Report> expected = {
        {"framing", 300, 1000},   {"framing", 450, 1000},   {"framing", 600, 1000},  // loading
        {"framing", 300, 1000},   {"framing", 450, 1000},   {"framing", 600, 1000},  // encoding
        {"verifying", 600, 1000}, {"verifying", 800, 1000}, {"verifying", 1000, 1000},
    };
    EXPECT_EQ(rec.reports, expected);

    // All weights 0: total 1, every completed 0.
    write_png(dir / "z.png", filled(4, 4, {9, 9, 9, 255}));
    Recorder zero;
    ASSERT_TRUE(finish_keyed_frames({"z.png"}, dir, home.root() / "zero", ChromaScreen::Green, {}, zero.fn()));
    for (const auto& r : zero.reports) {
        EXPECT_EQ(r.done, 0u) << r.stage;
        EXPECT_EQ(r.total, 1u) << r.stage;
    }

    // A frame that cannot be decoded stops the run; the frames before it are already gone.
    write_png(dir / "a.png", filled(4, 4, {9, 9, 9, 255}));
    std::ofstream(dir / "b.png") << "not a png";
    // Each source frame is deleted once it has been loaded, which keeps `b.png` but not `a.png`. A
    // failed run can't simply be repeated on the same directory.
    auto broken = finish_keyed_frames({"a.png", "b.png"}, dir, dir, ChromaScreen::Blue, {0, 0, 1, 1}, {});
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("Cannot read b.png: ")) << broken.error();
    EXPECT_FALSE(fs::exists(dir / "a.png"));
    EXPECT_TRUE(fs::exists(dir / "b.png"));
}

}  // namespace
}  // namespace tovalin
