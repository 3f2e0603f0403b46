/*
 * Encodes RGBA pixels to PNG in memory through libpng, and decodes PNG bytes through the media
 * decoder. For encoding, a WriteJob on the caller's stack is handed to libpng as both its output
 * and its error pointer, so the C callbacks can append bytes or leave a message there. A libpng
 * error jumps back into write_png, which returns false, and encode_png then frees the structures
 * and reports the stored message.
 */
#include "screenshots/png.hpp"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>

#include "media/png.hpp"

namespace tovalin {

namespace {

// Borrows the image and the options, so both must outlive the encode call.
struct WriteJob {
    const platform::RgbaImage* image = nullptr;
    const PngOptions* options = nullptr;
    std::string out;
    char error[200] = {};
};

void on_write(png_structp png, png_bytep data, png_size_t length) {
    auto* job = static_cast<WriteJob*>(png_get_io_ptr(png));
    // libpng hands over the file in pieces, and their order of arrival is their order in the file.
    job->out.append(reinterpret_cast<const char*>(data), length);
}

void on_error(png_structp png, png_const_charp message) {
    auto* job = static_cast<WriteJob*>(png_get_error_ptr(png));
    // The message is stored before the jump because libpng does not allow an error handler to
    // return. Text beyond 199 characters is cut.
    std::snprintf(job->error, sizeof job->error, "PNG encoding failed: %s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

// An empty handler keeps libpng from printing its warnings to stderr.
void on_warning(png_structp, png_const_charp) {}

int filter_flags(PngFilter f) {
    switch (f) {
        case PngFilter::None:
            return PNG_FILTER_NONE;
        case PngFilter::Sub:
            return PNG_FILTER_SUB;
        case PngFilter::Up:
            return PNG_FILTER_UP;
        case PngFilter::Paeth:
            return PNG_FILTER_PAETH;
        case PngFilter::All:
            return PNG_ALL_FILTERS;
    }
    // Reached by a value outside the enumeration; it gives the same filter as the PngOptions
    // default.
    return PNG_FILTER_SUB;
}

int zlib_strategy(PngStrategy s) {
    switch (s) {
        case PngStrategy::Default:
            return Z_DEFAULT_STRATEGY;
        case PngStrategy::Filtered:
            return Z_FILTERED;
        case PngStrategy::Rle:
            return Z_RLE;
        case PngStrategy::HuffmanOnly:
            return Z_HUFFMAN_ONLY;
    }
    return Z_RLE;
}

// Only plain data lives in this frame, so the jump back from libpng's error handler is safe.
bool write_png(png_structp png, png_infop info, WriteJob* job) {
    // The jump target has to be set before the calls below, since each of them may end in
    // on_error.
    if (setjmp(png_jmpbuf(png))) return false;
    const auto& image = *job->image;
    png_set_write_fn(png, job, on_write, nullptr);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filter_flags(job->options->filter));
    png_set_compression_strategy(png, zlib_strategy(job->options->strategy));
    png_set_compression_level(png, job->options->level);
    png_write_info(png, info);
    // Widened before multiplying so that the byte offset of a row is computed in size_t; a
    // 1920-pixel row takes 7680 bytes.
    const std::size_t stride = std::size_t(image.width) * 4;
    for (std::uint32_t y = 0; y < image.height; ++y)
        png_write_row(png, const_cast<png_bytep>(image.pixels.data() + stride * y));
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

Result<std::string> encode_png(const platform::RgbaImage& image, const PngOptions& options) {
    if (image.width == 0 || image.height == 0) return fail("PNG encoding failed: empty image");
    // The row loop reads the buffer with no further check, so its length must match exactly: a 2x3
    // image needs 24 bytes.
    if (image.pixels.size() != std::size_t(image.width) * image.height * 4)
        return fail("PNG encoding failed: {} bytes for a {}x{} image", image.pixels.size(), image.width, image.height);
    WriteJob job;
    job.image = &image;
    job.options = &options;
    job.out.reserve(image.pixels.size() / 8);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, on_error, on_warning);
    if (!png) return fail("PNG encoding failed: out of memory");
    png_infop info = png_create_info_struct(png);
    bool ok = info && write_png(png, info, &job);
    // Runs after success and after a jump alike, since write_png returns normally in both cases. A
    // null `info` means its allocation failed, and the general message below covers a job with no
    // error text.
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (!ok) return fail(job.error[0] ? std::string(job.error) : std::string("PNG encoding failed"));
    return std::move(job.out);
}

Result<platform::RgbaImage> decode_png(std::string_view bytes) {
    auto frame = decode_png_rgba(bytes);
    if (!frame) return fail(png_error_text(frame.error()));
    return platform::RgbaImage{frame->width, frame->height, std::move(frame->pixels)};
}

}  // namespace tovalin
