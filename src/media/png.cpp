/*
 * Converts between PNG bytes in memory and RGBA frames through libpng. Both directions hand libpng
 * a small io struct that serves as its error pointer and its data pointer, so the callbacks can
 * move bytes and leave a message there. An error callback then jumps back to the setjmp of the
 * helper that is running, which returns false, and the public function turns the stored message
 * into its error result. Decoding takes two such steps, header then pixels, so that the size can
 * be judged in between.
 */
#include "media/png.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tovalin {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// libpng reports errors by longjmp; the functions that call it hold only trivially destructible
// locals, and every C++ object lives in the caller.
struct ReadIo {
    const std::uint8_t* data;
    std::size_t size;
    // Never exceeds size; on_read relies on this for its subtraction.
    std::size_t pos;
    char error[256];
};

void on_error(png_structp png, png_const_charp message) {
    auto* io = static_cast<ReadIo*>(png_get_error_ptr(png));
    std::snprintf(io->error, sizeof io->error, "%s", message ? message : "unknown error");
    // libpng requires that an error handler does not return, so the message is copied first and is
    // cut to fit the buffer if it is long.
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t length) {
    auto* io = static_cast<ReadIo*>(png_get_io_ptr(png));
    // Comparing with the bytes left avoids an overflow that pos + length could have. png_error
    // does not return, so the copy runs only when enough data remains.
    if (length > io->size - io->pos) png_error(png, "unexpected end of PNG data");
    std::memcpy(out, io->data + io->pos, length);
    io->pos += length;
}

// Reads the header and sets the transforms to 8-bit RGBA. false: io->error holds the reason.
bool read_header(png_structp png, png_infop info, png_uint_32* width, png_uint_32* height, std::size_t* rowbytes) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    int bit_depth = 0, color_type = 0;
    png_get_IHDR(png, info, width, height, &bit_depth, &color_type, nullptr, nullptr, nullptr);
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    // Transparency stored as a separate chunk becomes a real alpha channel; the add_alpha call
    // below then fills in 255 only for images that still have none.
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (bit_depth == 16) png_set_strip_16(png);
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Applies the transforms above to info, so the row size read next is that of the output: an
    // 8-bit RGB image 10 pixels wide gives 40 bytes, not 30.
    png_read_update_info(png, info);
    *rowbytes = png_get_rowbytes(png, info);
    return true;
}

bool read_pixels(png_structp png, png_bytepp rows) {
    // A new setjmp is needed here, since the jump target set in read_header became invalid when
    // that function returned.
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    // Reads on to the end of the PNG, so data cut off after the last pixel still fails the decode.
    png_read_end(png, nullptr);
    return true;
}

struct WriteIo {
    std::string* out;
    char error[256];
};

void on_write_error(png_structp png, png_const_charp message) {
    // WriteIo keeps its message at a different offset from ReadIo, so the two error callbacks
    // cannot be shared.
    auto* io = static_cast<WriteIo*>(png_get_error_ptr(png));
    std::snprintf(io->error, sizeof io->error, "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

void on_write(png_structp png, png_bytep data, png_size_t length) {
    auto* io = static_cast<WriteIo*>(png_get_io_ptr(png));
    io->out->append(reinterpret_cast<const char*>(data), length);
}

// Has nothing to do for a string, but must exist: given a null flush function, libpng falls back
// to its default, which treats the io pointer as a FILE.
void on_flush(png_structp) {}

bool write_image(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool has_png_signature(std::string_view bytes) {
    return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

std::expected<RgbaFrame, PngDecodeError> decode_png_rgba(std::string_view bytes, std::uint64_t max_pixels) {
    using Kind = PngDecodeError::Kind;
    ReadIo io{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &io, on_error, on_warning);
    if (!png) return std::unexpected(PngDecodeError{Kind::Decode, "out of memory"});
    png_infop info = png_create_info_struct(png);
    // Frees the libpng structs on every return path. It holds the addresses of the pointers and
    // copes with a null info, so it can be set up before info is checked.
    struct Destroy {
        png_structp* png;
        png_infop* info;
        ~Destroy() { png_destroy_read_struct(png, info, nullptr); }
    } destroy{&png, &info};
    if (!info) return std::unexpected(PngDecodeError{Kind::Decode, "out of memory"});
    png_set_read_fn(png, &io, on_read);

    png_uint_32 width = 0, height = 0;
    std::size_t rowbytes = 0;
    if (!read_header(png, info, &width, &height, &rowbytes))
        return std::unexpected(PngDecodeError{Kind::Decode, io.error});
    // Widened before multiplying: 70000 x 70000 is 4.9 billion, which would wrap in 32 bits and
    // could slip under the limit.
    std::uint64_t pixels = std::uint64_t(width) * height;
    if (pixels == 0) return std::unexpected(PngDecodeError{Kind::ZeroPixels, {}});
    if (pixels > max_pixels) return std::unexpected(PngDecodeError{Kind::TooLarge, {}});
    // libpng writes rowbytes bytes through each row pointer, so a larger value would run past the
    // frame's rows.
    if (rowbytes != std::size_t(width) * 4)
        return std::unexpected(PngDecodeError{Kind::Decode, "unsupported pixel layout"});

    RgbaFrame frame(width, height);
    std::vector<png_bytep> rows(height);
    // The rows point into the frame itself, so its pixel buffer must stay in place until
    // read_pixels returns.
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = frame.at(0, y);
    if (!read_pixels(png, rows.data())) return std::unexpected(PngDecodeError{Kind::Decode, io.error});
    return frame;
}

std::string png_error_text(const PngDecodeError& error) {
    switch (error.kind) {
        case PngDecodeError::Kind::ZeroPixels:
            return "PNG dimensions must be positive";
        case PngDecodeError::Kind::TooLarge:
            return "PNG exceeds the supported pixel limit";
        case PngDecodeError::Kind::Decode:
            break;
    }
    return "Cannot decode PNG: " + error.text;
}

Result<std::string> encode_png_rgba(const RgbaFrame& frame) {
    if (frame.width == 0 || frame.height == 0 || frame.pixels.size() < std::size_t(frame.width) * frame.height * 4)
        return fail("Cannot encode PNG: empty image");
    std::string out;
    WriteIo io{&out, {}};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, on_write_error, on_warning);
    if (!png) return fail("Cannot encode PNG: out of memory");
    png_infop info = png_create_info_struct(png);
    struct Destroy {
        png_structp* png;
        png_infop* info;
        ~Destroy() { png_destroy_write_struct(png, info); }
    } destroy{&png, &info};
    if (!info) return fail("Cannot encode PNG: out of memory");
    png_set_write_fn(png, &io, on_write, on_flush);
    std::vector<png_bytep> rows(frame.height);
    // libpng's row type is not const, but writing does not modify the rows.
    for (std::uint32_t y = 0; y < frame.height; ++y) rows[y] = const_cast<png_bytep>(frame.at(0, y));
    if (!write_image(png, info, frame.width, frame.height, rows.data())) return fail("Cannot encode PNG: {}", io.error);
    return out;
}

}  // namespace tovalin
