/*
 * Turns a PNG sheet of animation cells into separate keyed WebP frames. process_strip drives the
 * whole path: it decodes the sheet, checks the grid, cuts the cells, cleans each cell on a worker
 * thread and hands the results to write_webp_frames. Within a cell the order matters, because
 * chroma_key_frame writes the alpha that the later steps measure and clear. Those steps change
 * only alpha and leave the colour bytes as they are.
 */
#include "media/strip.hpp"

#include <algorithm>
#include <cmath>
#include <deque>

#include "core/try.hpp"
#include "media/chroma.hpp"
#include "media/matte.hpp"
#include "media/parallel.hpp"
#include "media/png.hpp"

namespace tovalin {

namespace {

// Gates clear_grid_margins and remove_edge_fragments, which derive a cell's row and column by
// dividing its index by 3. A 3 x 3 grid with only 8 frames does not qualify.
bool is_three_by_three(const FrameLayout& layout) {
    return layout.columns == 3 && layout.rows == 3 && layout.frame_count == 9;
}

}  // namespace

Result<RgbaFrame> decode_strip_png(std::string_view bytes) {
    if (bytes.empty()) return fail("PNG download was empty");
    // Checked ahead of the decoder so that other file types get their own message. substr shortens
    // itself for small inputs, so fewer than 16 bytes are fine.
    if (!has_png_signature(bytes.substr(0, 16))) return fail("Action strip must be PNG");
    auto decoded = decode_png_rgba(bytes, kPngPixelLimit);
    if (!decoded) return fail(png_error_text(decoded.error()));
    return std::move(*decoded);
}

Status check_strip_layout(const FrameLayout& l, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return fail("Image dimensions must be positive");
    // The zero checks must come before the remainders below, which would otherwise divide by zero.
    if (l.columns == 0 || l.rows == 0) return fail("Grid columns and rows must be positive");
    if (l.frame_count == 0) return fail("Frame count must be positive");
    if (l.fps == 0) return fail("FPS must be positive");
    // Fewer frames than cells is allowed, and the cells left over at the end are never cut. The
    // product is taken in 64 bits so that large counts cannot wrap.
    if (std::uint64_t(l.frame_count) > std::uint64_t(l.columns) * l.rows)
        return fail("Frame count exceeds grid cell count");
    if (width % l.columns != 0) return fail("Image width is not divisible by column count");
    if (height % l.rows != 0) return fail("Image height is not divisible by row count");
    return {};
}

// Needs a layout that passed check_strip_layout; otherwise the divisions or the row copies could
// go wrong. Cells are taken left to right, then top to bottom: in a 900 x 600 strip of 3 x 2
// cells, frame 4 starts at (300, 300).
std::vector<RgbaFrame> slice_strip_frames(const RgbaFrame& strip, const FrameLayout& layout) {
    const std::uint32_t cw = strip.width / layout.columns, ch = strip.height / layout.rows;
    std::vector<RgbaFrame> frames;
    frames.reserve(layout.frame_count);
    for (std::uint32_t i = 0; i < layout.frame_count; ++i) {
        std::uint32_t x0 = (i % layout.columns) * cw, y0 = (i / layout.columns) * ch;
        RgbaFrame cell(cw, ch);
        for (std::uint32_t y = 0; y < ch; ++y) std::copy_n(strip.at(x0, y0 + y), std::size_t(cw) * 4, cell.at(0, y));
        frames.push_back(std::move(cell));
    }
    return frames;
}

Result<ChromaScreen> chroma_key_frame(RgbaFrame& frame, ScreenColorHint hint) {
    const std::uint32_t w = frame.width, h = frame.height;
    std::optional<ChromaScreen> chosen;
    if (hint != ScreenColorHint::None) {
        auto preferred = hint == ScreenColorHint::Green ? ChromaScreen::Green : ChromaScreen::Blue;
        // The hint is only a preference: if no screen colour of that kind is found in the frame,
        // the vote below decides.
        if (!ranked_screen_colours(frame.pixels, w, h, 4, preferred, 1).empty()) chosen = preferred;
    }
    if (!chosen) {
        auto votes = count_screen_votes(frame.pixels, w, h, 4);
        // Blue wins a tie and is also the fallback: 60 blue to 60 green gives blue, 40 to 70 gives
        // green, and 10 to 10 gives blue.
        if (votes.blue >= 50 && votes.blue >= votes.green)
            chosen = ChromaScreen::Blue;
        else if (votes.green >= 50)
            chosen = ChromaScreen::Green;
        else
            chosen = ChromaScreen::Blue;
    }
    auto keys = ranked_screen_colours(frame.pixels, w, h, 4, *chosen, 4);
    // Fails before any pixel is written, so the frame still has its original alpha.
    if (keys.empty()) return fail("Could not sample chroma screen colors");

    const int key = *chosen == ChromaScreen::Green ? 1 : 2;
    const int other = *chosen == ChromaScreen::Green ? 2 : 1;
    for (std::size_t p = 0, n = std::size_t(w) * h; p < n; ++p) {
        std::uint8_t* c = frame.pixels.data() + p * 4;
        double nearest = INFINITY;
        for (const auto& k : keys) {
            double dr = c[0] - k.r, dg = c[1] - k.g, db = c[2] - k.b;
            nearest = std::min(nearest, std::sqrt(dr * dr + dg * dg + db * db));
        }
        // Distance to the nearest key colour as a ramp: 34 or less gives 0, 58 gives 0.5, and 82
        // or more gives 1.
        double f_dist = std::clamp((nearest - 34.0) / 48.0, 0.0, 1.0);
        // How far the stronger of the other two channels is above the screen channel, negative for
        // screen-like colours. A lead of -52 or less gives 0, -35 gives 0.5, and -18 or more gives
        // 1, so a grey pixel is judged by distance alone.
        double lead = double(std::max(c[0], c[other])) - double(c[key]);
        double f_hue = std::clamp((lead + 52.0) / 34.0, 0.0, 1.0);
        // Either factor alone can make the pixel transparent. Two halves give 0.25 and an alpha of
        // 64; the alpha the pixel had before plays no part.
        c[3] = static_cast<std::uint8_t>(std::clamp(std::round(f_hue * f_dist * 255.0), 0.0, 255.0));
    }
    // Has to wait until every pixel is keyed, since its flood fill reads alpha across the whole
    // frame.
    refine_matte(frame.pixels, w, h, *chosen);
    return *chosen;
}

// Removes leftover grid lines near a cell's edges. A line counts when at least 95% of a column or
// row has alpha 128 or more, and only the outer 4% of each side, rounded up, is searched: 13
// columns for a width of 310.
void cleanup_strip_frame(RgbaFrame& frame) {
    const std::uint32_t w = frame.width, h = frame.height;
    if (w == 0 || h == 0) return;
    const std::uint32_t bx = std::min<std::uint32_t>(w, static_cast<std::uint32_t>(std::ceil(0.04f * float(w))));
    const std::uint32_t by = std::min<std::uint32_t>(h, static_cast<std::uint32_t>(std::ceil(0.04f * float(h))));
    auto column_is_line = [&](std::uint32_t x) {
        std::uint32_t opaque = 0;
        for (std::uint32_t y = 0; y < h; ++y) opaque += frame.at(x, y)[3] >= 128;
        return float(opaque) / float(h) >= 0.95f;
    };
    auto row_is_line = [&](std::uint32_t y) {
        std::uint32_t opaque = 0;
        for (std::uint32_t x = 0; x < w; ++x) opaque += frame.at(x, y)[3] >= 128;
        return float(opaque) / float(w) >= 0.95f;
    };
    // Lines selected on one side, counted from the edge: the grid line, everything outside it
    // and up to two lines inside it.
    auto selected = [](std::uint32_t band, auto&& is_line_at) -> std::uint32_t {
        // Runs from the inner end of the band towards the edge, so the innermost line wins. With a
        // band of 13, a line at 4 selects 7 lines, 0 to 6, and a line at 12 selects the whole
        // band.
        for (std::uint32_t p = band; p-- > 0;)
            if (is_line_at(p)) return std::min(band, p + 3);
        return 0;
    };
    // All four sides are measured before anything is cleared. Clearing 4 columns on each side of a
    // cell 100 wide would leave a full row only 92% opaque, and it would no longer pass as a line.
    std::uint32_t left = selected(bx, [&](std::uint32_t p) { return column_is_line(p); });
    std::uint32_t right = selected(bx, [&](std::uint32_t p) { return column_is_line(w - 1 - p); });
    std::uint32_t top = selected(by, [&](std::uint32_t p) { return row_is_line(p); });
    std::uint32_t bottom = selected(by, [&](std::uint32_t p) { return row_is_line(h - 1 - p); });
    for (std::uint32_t y = 0; y < h; ++y) {
        bool row_cleared = y < top || y >= h - bottom;
        for (std::uint32_t x = 0; x < w; ++x)
            if (row_cleared || x < left || x >= w - right) frame.at(x, y)[3] = 0;
    }
}

// Clears three pixels along the sides a cell shares with a neighbour in the 3 x 3 sheet, where
// drawing can spill over. Cell 0 loses its right and bottom margins, cell 4 all four, and cell 8
// its left and top.
void clear_grid_margins(RgbaFrame& frame, std::uint32_t index) {
    const std::uint32_t w = frame.width, h = frame.height, row = index / 3, col = index % 3;
    const std::uint32_t right = w > 3 ? w - 3 : 0, bottom = h > 3 ? h - 3 : 0;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            if ((col > 0 && x < 3) || (col < 2 && x >= right) || (row > 0 && y < 3) || (row < 2 && y >= bottom))
                frame.at(x, y)[3] = 0;
}

// Erases thin slivers of neighbouring cells that clear_grid_margins did not reach. It groups all
// pixels with any alpha into connected components, then drops those that are long, thin, close to
// a shared side and tiny beside the largest one.
void remove_edge_fragments(RgbaFrame& frame, std::uint32_t index) {
    const std::uint32_t w = frame.width, h = frame.height, row = index / 3, col = index % 3;
    if (w == 0 || h == 0) return;
    // For a cell 300 wide, thin means at most 3 pixels, long at least 90, and the edge zones are
    // columns 0 to 11 and 288 to 299.
    const std::uint32_t thin_x = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(0.01 * w)));
    const std::uint32_t thin_y = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(0.01 * h)));
    const auto long_x = static_cast<std::uint32_t>(std::ceil(0.3 * w));
    const auto long_y = static_cast<std::uint32_t>(std::ceil(0.3 * h));
    const auto edge_x = static_cast<std::uint32_t>(std::ceil(0.04 * w));
    const auto edge_y = static_cast<std::uint32_t>(std::ceil(0.04 * h));
    const std::uint32_t far_x = w > edge_x ? w - edge_x : 0, far_y = h > edge_y ? h - edge_y : 0;

    struct Component {
        std::vector<std::uint32_t> pixels;
        std::uint32_t min_x, max_x, min_y, max_y;
    };
    const std::size_t n = std::size_t(w) * h;
    std::vector<std::uint8_t> seen(n, 0);
    std::vector<Component> components;
    std::size_t largest = 0;
    std::deque<std::uint32_t> queue;
    for (std::size_t start = 0; start < n; ++start) {
        if (seen[start] || frame.pixels[start * 4 + 3] == 0) continue;
        // The minimums start past the last pixel and the maximums at 0, so the first pixel sets
        // the whole box.
        Component c{{}, w, 0, h, 0};
        seen[start] = 1;
        queue.push_back(static_cast<std::uint32_t>(start));
        while (!queue.empty()) {
            std::uint32_t p = queue.front();
            queue.pop_front();
            std::uint32_t x = p % w, y = p / w;
            c.pixels.push_back(p);
            c.min_x = std::min(c.min_x, x);
            c.max_x = std::max(c.max_x, x);
            c.min_y = std::min(c.min_y, y);
            c.max_y = std::max(c.max_y, y);
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    // Signed 64-bit, so a step left from column 0 gives -1 and is rejected instead
                    // of wrapping. Diagonal neighbours count, so a sliver touching the subject
                    // only at a corner belongs to it and stays.
                    std::int64_t nx = std::int64_t(x) + dx, ny = std::int64_t(y) + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    std::size_t q = std::size_t(ny) * w + std::size_t(nx);
                    if (seen[q] || frame.pixels[q * 4 + 3] == 0) continue;
                    seen[q] = 1;
                    queue.push_back(static_cast<std::uint32_t>(q));
                }
            }
        }
        largest = std::max(largest, c.pixels.size());
        components.push_back(std::move(c));
    }
    // Without a component of at least 1% of the cell, 900 pixels at 300 x 300, there is no clear
    // subject to compare with and nothing is removed. This also covers a fully transparent cell.
    if (largest < static_cast<std::size_t>(std::ceil(double(w) * double(h) / 100.0))) return;
    for (const auto& c : components) {
        std::uint32_t bw = c.max_x - c.min_x + 1, bh = c.max_y - c.min_y + 1;
        // In a 300 x 300 cell of the middle row, a piece 120 wide and 2 high at the very top
        // qualifies: 2 is within 3, 120 reaches both 90 and 12 x 2, and it ends above row 12.
        bool horizontal = bh <= thin_y && bw >= long_x && bw >= 12 * bh &&
                          ((row > 0 && c.max_y < edge_y) || (row < 2 && c.min_y >= far_y));
        bool vertical = bw <= thin_x && bh >= long_y && bh >= 12 * bw &&
                        ((col > 0 && c.max_x < edge_x) || (col < 2 && c.min_x >= far_x));
        // The piece must be under 5% of the largest component, so the largest itself can never be
        // erased.
        if ((horizontal || vertical) && c.pixels.size() * 20 < largest)
            for (auto p : c.pixels) frame.pixels[std::size_t(p) * 4 + 3] = 0;
    }
}

Result<ConvertedFrames> process_strip(const std::optional<FrameLayout>& layout,
                                      const std::optional<std::string>& png_bytes, ScreenColorHint hint,
                                      const std::filesystem::path& work_dir, const MediaProgress& progress) {
    if (!layout) return fail("PNG strip is missing frame layout metadata.");
    if (!png_bytes) return fail("Missing PNG source bytes.");
    if (progress) progress("sampling", std::nullopt, std::nullopt, true);
    std::vector<RgbaFrame> frames;
    {
        auto strip = TRY(decode_strip_png(*png_bytes));
        // Comes before slicing, so an excessive count never leads to that many frame allocations.
        if (layout->frame_count > kMaxStripFrames) return fail("PNG strip exceeds the supported frame count");
        TRY(check_strip_layout(*layout, strip.width, strip.height));
        frames = slice_strip_frames(strip, *layout);
    }  // the strip is released once the cells are cut
    // Every frame is keyed and cleaned by itself, so frames run on several threads; the first
    // failure in frame order is the one reported.
    const bool sheet = is_three_by_three(*layout);
    // Each task writes only its own slot, so no lock is needed, and for_each_parallel joins its
    // threads before the slots are read.
    std::vector<std::optional<std::string>> errors(frames.size());
    for_each_parallel(0, frames.size(), [&](std::size_t i) {
        auto keyed = chroma_key_frame(frames[i], hint);
        if (!keyed) {
            errors[i] = keyed.error();
            return;
        }
        cleanup_strip_frame(frames[i]);
        if (sheet) {
            clear_grid_margins(frames[i], static_cast<std::uint32_t>(i));
            remove_edge_fragments(frames[i], static_cast<std::uint32_t>(i));
        }
    });
    for (const auto& error : errors)
        if (error) return fail(*error);
    // Drops the flag passed by write_webp_frames, so only the sampling report above is sent with
    // true. It captures progress by reference and must not outlive this call.
    MediaProgress unforced = [&](std::string_view stage, std::optional<std::uint64_t> done,
                                 std::optional<std::uint64_t> total, bool) {
        if (progress) progress(stage, done, total, false);
    };
    return write_webp_frames(frames, work_dir, unforced);
}

}  // namespace tovalin
