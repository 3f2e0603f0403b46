/*
 * Tests the path from a sprite sheet to separate clip frames, first step by step in memory and
 * then through the command-line tool. Layout checks and slicing come first, then process_strip
 * with a progress callback whose recorded stages show how far a call got before it was refused.
 * Keying and cleanup change the frame they are given, so their tests read alpha back from that
 * same frame. The last test runs the built tool in a shell and judges it by its exit code, files
 * and printed text.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/fs.hpp"
#include "media/manifest.hpp"
#include "media/png.hpp"
#include "media/strip.hpp"
#include "media/webp.hpp"
#include "support/media_fixtures.hpp"
#include "support/result_text.hpp"
#include "support/temp_home.hpp"

namespace tovalin {
namespace {

namespace fs = std::filesystem;

using testing::filled;

std::uint8_t alpha(const RgbaFrame& f, std::uint32_t x, std::uint32_t y) {
    return f.at(x, y)[3];
}

TEST(StripLayout, ChecksInOrderAndCutsCellsInReadingOrder) {
    struct Case {
        FrameLayout layout;
        std::uint32_t w, h;
        const char* error;
    };
    // Order matters where a row breaks two rules: 4 frames in a 3 x 1 grid 1000 wide also fail the
    // width rule, since 1000 = 3 * 333 + 1, but the frame count is reported. The last row uses all
    // 256 cells and passes, so a count equal to the cell count is allowed.
    const Case cases[] = {
        {{3, 1, 3, 12}, 0, 10, "Image dimensions must be positive"},
        {{0, 1, 1, 12}, 30, 10, "Grid columns and rows must be positive"},
        {{3, 1, 0, 12}, 30, 10, "Frame count must be positive"},
        {{3, 1, 3, 0}, 30, 10, "FPS must be positive"},
        {{3, 1, 4, 12}, 1000, 10, "Frame count exceeds grid cell count"},
        {{3, 1, 3, 12}, 1000, 10, "Image width is not divisible by column count"},
        {{3, 3, 9, 12}, 30, 10, "Image height is not divisible by row count"},
        {{16, 16, 256, 12}, 32, 32, nullptr},
    };
    for (const auto& c : cases) {
        auto checked = check_strip_layout(c.layout, c.w, c.h);
        if (c.error)
            EXPECT_EQ(testing::error_text(checked), c.error);
        else
            EXPECT_TRUE(checked);
    }

    // 2 x 2 with 3 frames: top-left, top-right, bottom-left; the last cell is never read.
    RgbaFrame strip(4, 2);
    const std::uint8_t marks[4] = {10, 20, 30, 40};
    // Cells are 2 x 1 pixels, so x / 2 is the column and y * 2 adds the row: pixel (3, 1) gets
    // marks[2 + 1] = 40, the value of the cell that is left out.
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) strip.at(x, y)[0] = marks[(y)*2 + x / 2];
    auto frames = slice_strip_frames(strip, {2, 2, 3, 12});
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].width, 2u);
    EXPECT_EQ(frames[0].height, 1u);
    EXPECT_EQ(frames[0].at(1, 0)[0], 10);
    EXPECT_EQ(frames[1].at(0, 0)[0], 20);
    EXPECT_EQ(frames[2].at(0, 0)[0], 30);
}

TEST(StripPath, RefusesBeforeDecodingAndCountsFrames) {
    testing::TempHome home;
    auto png = encode_png_rgba(testing::screen_cell(32, 32, testing::kBlueScreen, 8)).value();
    std::vector<std::string> stages;
    MediaProgress progress = [&](std::string_view s, auto, auto, bool force) {
        stages.push_back(std::string(s) + (force ? "!" : ""));
    };
    EXPECT_EQ(testing::error_text(process_strip(std::nullopt, png, ScreenColorHint::None, home.root(), progress)),
              "PNG strip is missing frame layout metadata.");
    EXPECT_EQ(testing::error_text(
                  process_strip(FrameLayout{1, 1, 1, 12}, std::nullopt, ScreenColorHint::None, home.root(), progress)),
              "Missing PNG source bytes.");
    EXPECT_TRUE(stages.empty());
    // 257 frames fit into 17 * 17 = 289 cells, so the grid rule does not stop this call. The width
    // of 32 is not divisible by 17 either, yet the frame limit is reported, and only after
    // sampling was announced.
    EXPECT_EQ(testing::error_text(
                  process_strip(FrameLayout{17, 17, 257, 12}, png, ScreenColorHint::None, home.root(), progress)),
              "PNG strip exceeds the supported frame count");
    EXPECT_EQ(stages, std::vector<std::string>{"sampling!"});

    stages.clear();
    auto done = process_strip(FrameLayout{2, 2, 3, 12}, png, ScreenColorHint::Blue, home.root() / "out", progress);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->frames.size(), 3u);
    EXPECT_EQ(stages, (std::vector<std::string>{"sampling!", "framing", "framing", "framing", "framing", "verifying",
                                                "verifying", "verifying", "verifying"}));
}

TEST(ChromaKeyFrame, ChoosesTheScreenAndKeysByDistanceAndHue) {
    // Green hint on a blue cell: keyed against blue by the vote.
    auto cell = testing::screen_cell(60, 60, testing::kBlueScreen, 20);
    auto keyed = chroma_key_frame(cell, ScreenColorHint::Green);
    ASSERT_TRUE(keyed) << keyed.error();
    EXPECT_EQ(*keyed, ChromaScreen::Blue);
    EXPECT_EQ(alpha(cell, 2, 2), 0);      // the key colour itself
    EXPECT_EQ(alpha(cell, 30, 30), 255);  // the subject
    // A blue-leaning pixel far from the key: its hue lead decides (lead 30 -> (52 - 30) / 34).
    auto hue = filled(60, 60, {20, 40, 230, 255});
    // The square has one colour throughout, so the different results at x = 21 and x = 30 come
    // from position alone: the first is one pixel in from the left edge at 20, the second ten.
    for (std::uint32_t y = 20; y < 40; ++y)
        for (std::uint32_t x = 20; x < 40; ++x) {
            auto* p = hue.at(x, y);
            p[0] = 150, p[1] = 160, p[2] = 190, p[3] = 255;
        }
    ASSERT_TRUE(chroma_key_frame(hue, ScreenColorHint::Blue));
    EXPECT_EQ(alpha(hue, 21, 30), 165);  // round(22 / 34 * 255), kept in the band along the background
    EXPECT_EQ(alpha(hue, 30, 30), 255);  // the interior is made opaque
    // Neither colour in the band: keyed against blue, which has no sample there.
    auto grey = filled(30, 30, {120, 120, 120, 255});
    EXPECT_EQ(testing::error_text(chroma_key_frame(grey, ScreenColorHint::None)),
              "Could not sample chroma screen colors");
}

TEST(StripCleanup, GridLinesMarginsAndFragments) {
    // Column 1 is a grid line: columns 0 to 3 lose their alpha; a line at column 6 takes the band.
    for (auto [line, cleared] : {std::pair{1u, 4u}, std::pair{6u, 8u}}) {
        auto f = filled(200, 100, {0, 0, 0, 0});
        // Faint columns around the line; column 9 lies beyond the band and is untouched.
        for (std::uint32_t y = 0; y < 100; ++y)
            for (std::uint32_t x = 0; x < 12; ++x) f.at(x, y)[3] = x == line || x == 9 ? 255 : 100;
        cleanup_strip_frame(f);
        for (std::uint32_t x = 0; x < 12; ++x)
            EXPECT_EQ(alpha(f, x, 50) == 0, x < cleared) << "line " << line << " x " << x;
    }

    // Margins face the neighbours only: the centre on four sides, the top-left on two.
    auto centre = filled(20, 20, {1, 1, 1, 255});
    // Index 4 is row 1, column 1 of the 3 x 3 sheet. Pixel 2 is cleared and pixel 3 is kept, so
    // the margin is three pixels deep; 17 is the third pixel from the far side.
    clear_grid_margins(centre, 4);
    EXPECT_EQ(alpha(centre, 2, 10), 0);
    EXPECT_EQ(alpha(centre, 17, 10), 0);
    EXPECT_EQ(alpha(centre, 10, 2), 0);
    EXPECT_EQ(alpha(centre, 10, 17), 0);
    EXPECT_EQ(alpha(centre, 3, 3), 255);
    auto corner = filled(20, 20, {1, 1, 1, 255});
    clear_grid_margins(corner, 0);
    EXPECT_EQ(alpha(corner, 0, 0), 255);
    EXPECT_EQ(alpha(corner, 17, 10), 0);
    EXPECT_EQ(alpha(corner, 10, 17), 0);

    // A 1-pixel line 40 long in the top rows: a sliver on the middle row of the sheet, kept on the top row.
    auto with_sliver = [] {
        auto f = filled(120, 120, {0, 0, 0, 0});
        for (std::uint32_t y = 40; y < 80; ++y)
            for (std::uint32_t x = 40; x < 70; ++x) f.at(x, y)[3] = 255;  // 1200 pixels
        for (std::uint32_t x = 30; x < 70; ++x) f.at(x, 2)[3] = 255;
        return f;
    };
    auto middle = with_sliver();
    remove_edge_fragments(middle, 4);
    EXPECT_EQ(alpha(middle, 35, 2), 0);
    EXPECT_EQ(alpha(middle, 50, 50), 255);
    // Index 1 shares its column with index 4, so the row alone explains why the line stays.
    auto top = with_sliver();
    remove_edge_fragments(top, 1);
    EXPECT_EQ(alpha(top, 35, 2), 255);
}

int run(const std::string& command) {
    // system returns a wait status, not an exit code, so it has to be unpacked. A tool killed by a
    // signal gives -1, which cannot pass for success.
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string capture(const std::string& command) {
    std::string out;
    // Only standard output is piped, so callers add 2>&1 to see messages as well. If the pipe
    // cannot be opened, the result is empty.
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

TEST(ClipTool, StripOfAThreeByThreeSheetIntoAClipDirectory) {
    testing::TempHome home;
    const std::string tool = TOVALIN_BINARY_DIR "/tovalin-clip";
    auto sheet = testing::three_by_three_sheet(120);
    auto input = home.root() / "sheet.png";
    // The unnamed stream closes at the end of this statement, so the bytes are in the file before
    // the tool starts.
    std::ofstream(input, std::ios::binary) << encode_png_rgba(sheet.image).value();
    auto clip_dir = home.root() / "pet" / "sit_idle";
    ASSERT_EQ(run(tool + " strip " + input.string() + " 3x3x9 " + clip_dir.string() + " --fps 10 >/dev/null"), 0);

    auto clip = read_clip_manifest(home.root() / "pet", clip_dir, "sit_idle");
    ASSERT_TRUE(clip) << clip.error();
    ASSERT_EQ(clip->frames.size(), 9u);
    EXPECT_EQ(clip->fps, 10u);
    EXPECT_EQ(clip->width, 120u);
    for (std::uint32_t i = 0; i < 9; ++i) {
        auto frame = decode_webp_rgba(read_file(clip->frames[i]).value());
        ASSERT_TRUE(frame) << i;
        for (auto [x, y] : {std::pair{0u, 0u}, {119u, 0u}, {0u, 119u}, {119u, 119u}}) EXPECT_EQ(alpha(*frame, x, y), 0);
        EXPECT_EQ(alpha(*frame, 60, 60), 255) << i;
        // The alpha values are combined with OR, so one visible pixel on one of the four borders
        // is enough to fail.
        for (std::uint32_t k = 0; k < 120; ++k) {
            // No grid line is left on any side, and no sliver of a neighbour.
            EXPECT_EQ(alpha(*frame, k, 0) | alpha(*frame, 0, k) | alpha(*frame, k, 119) | alpha(*frame, 119, k), 0)
                << "frame " << i << " at " << k;
            EXPECT_EQ(alpha(*frame, k, 4), 0) << "frame " << i << " row 4 at " << k;
        }
        auto info = capture("webpinfo " + clip->frames[i] + " 2>&1");
        // webpinfo must be on the path. VP8L holds lossless data and VP8X is the extended header;
        // a total of one chunk also rules out metadata and a separate alpha chunk.
        EXPECT_EQ(count_of(info, "Chunk VP8L"), 1u) << info;
        EXPECT_EQ(count_of(info, "Chunk VP8X"), 0u) << info;
        EXPECT_EQ(count_of(info, "Chunk "), 1u) << info;
    }

    // A header claiming 100,000 x 100,000 pixels is refused with its text.
    auto huge = home.root() / "huge.png";
    // 100,000 * 100,000 is 10,000,000,000 pixels, more than 32 bits can count.
    std::ofstream(huge, std::ios::binary) << testing::png_with_claimed_size(100000, 100000);
    auto refused =
        capture(tool + " strip " + huge.string() + " 1x1x1 " + (home.root() / "pet" / "tease").string() + " 2>&1");
    EXPECT_NE(refused.find("PNG exceeds the supported pixel limit"), std::string::npos) << refused;
}

}  // namespace
}  // namespace tovalin
