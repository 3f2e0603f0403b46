/*
 * Draws test images pixel by pixel and packs small encoded files by hand. Frames are built from
 * the background up, later drawing overwriting earlier, so the order of the steps in a sheet
 * decides what stays visible. The PNG helpers assemble chunks as raw bytes, which lets a header
 * claim a size that no pixel data backs.
 */
#include "support/media_fixtures.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "media/webp.hpp"

namespace tovalin::testing {

namespace {

void put(RgbaFrame& f, std::uint32_t x, std::uint32_t y, const std::uint8_t c[3]) {
    std::uint8_t* p = f.at(x, y);
    p[0] = c[0];
    p[1] = c[1];
    p[2] = c[2];
    p[3] = 255;
}

// The CRC-32 that PNG chunks carry, taken a byte at a time through a table built on first use. The
// register starts with all bits set and is inverted at the end.
std::uint32_t crc32(const std::string& bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xffffffffu;
    for (unsigned char b : bytes) c = table[(c ^ b) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

// Most significant byte first, as PNG stores its integers: 300 becomes 00 00 01 2c.
void append_u32(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v >> 24);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

// The length counts the data alone, while the checksum covers the type and the data. An empty
// chunk thus has length 0 and still a checksum over its four type letters.
void append_chunk(std::string& out, const std::string& type, const std::string& data) {
    append_u32(out, static_cast<std::uint32_t>(data.size()));
    out += type + data;
    append_u32(out, crc32(type + data));
}

}  // namespace

RgbaFrame filled(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
    RgbaFrame f(w, h);
    for (std::size_t p = 0; p < std::size_t(w) * h; ++p) std::copy(rgba.begin(), rgba.end(), f.pixels.begin() + p * 4);
    return f;
}

RgbaFrame screen_cell(std::uint32_t w, std::uint32_t h, const std::uint8_t screen[3], std::uint32_t radius) {
    RgbaFrame f(w, h);
    const double cx = w / 2.0, cy = h / 2.0;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Distances are measured from pixel centres, which keeps the disc symmetric: at width
            // 120 the centre is 60, and columns 59 and 60 lie at -0.5 and +0.5.
            double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            put(f, x, y, dx * dx + dy * dy <= double(radius) * radius ? kSubject : screen);
        }
    return f;
}

StripSheet three_by_three_sheet(std::uint32_t cell) {
    const std::uint32_t side = cell * 3;
    RgbaFrame sheet(side, side);
    for (std::uint32_t r = 0; r < 3; ++r)
        for (std::uint32_t c = 0; c < 3; ++c) {
            // Integer arithmetic gives a radius of 36 for a cell of 120, so the disc stays well
            // clear of the grid lines.
            auto one = screen_cell(cell, cell, kBlueScreen, cell * 3 / 10);
            for (std::uint32_t y = 0; y < cell; ++y)
                for (std::uint32_t x = 0; x < cell; ++x) put(sheet, c * cell + x, r * cell + y, one.at(x, y));
        }
    auto line_at = [&](std::uint32_t pos) {
        for (std::uint32_t i = 0; i < side; ++i) {
            put(sheet, pos, i, kGridLine);
            put(sheet, i, pos, kGridLine);
        }
    };
    // For a cell of 120 these are 0, 1, 119, 120, 239, 240, 358 and 359: one pixel on each side of
    // an inner boundary, and two at each outer edge. Drawn after the cells, or the cells would
    // cover them.
    for (std::uint32_t pos : {0u, 1u, cell - 1, cell, 2 * cell - 1, 2 * cell, side - 2, side - 1}) line_at(pos);
    // For a cell of 120 the sliver covers columns 40 to 87 of each cell at row 124. The grid line
    // ends at row 120 and the disc begins at row 144, so it touches neither.
    for (std::uint32_t c = 0; c < 3; ++c)
        for (std::uint32_t x = cell / 3; x < cell / 3 + cell * 4 / 10; ++x)
            put(sheet, c * cell + x, cell + 4, kSubject);
    return {std::move(sheet), cell};
}

std::string png_with_claimed_size(std::uint32_t width, std::uint32_t height) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    append_u32(ihdr, width);
    append_u32(ihdr, height);
    // The explicit length keeps the zero bytes; built from the literal alone, the string would end
    // at the first of them.
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, deflate, no interlace
    append_chunk(png, "IHDR", ihdr);
    // The data chunk is the same whatever size was claimed, so the file stays tiny even for an
    // enormous width and height.
    append_chunk(png, "IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
    append_chunk(png, "IEND", "");
    return png;
}

std::string block_frame_webp(const std::array<std::uint8_t, 3>& colour, int top) {
    std::vector<std::uint8_t> pixels(128 * 128 * 4, 0);
    // top must not be negative, or the index would fall before the buffer. 32 gives a block of 64
    // by 96 pixels, and 128 or more leaves the frame fully transparent.
    for (int y = top; y < 128; ++y)
        for (int x = 32; x < 96; ++x) {
            auto* p = &pixels[(y * 128 + x) * 4];
            p[0] = colour[0];
            p[1] = colour[1];
            p[2] = colour[2];
            p[3] = 255;
        }
    auto bytes = encode_webp_lossless(pixels.data(), 128, 128);
    return bytes ? *bytes : std::string();
}

}  // namespace tovalin::testing
