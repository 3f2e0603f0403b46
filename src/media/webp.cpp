/*
 * Wraps libwebp to turn RGBA pixels into lossless WebP bytes, decode WebP bytes into an RgbaFrame,
 * and read a picture's size from its headers. Encoding collects the output in libwebp's memory
 * writer and copies it into a string before releasing it. Library failures come back as error
 * results or, for the header query, as a WebPHeader value.
 */
#include "media/webp.hpp"

#include <webp/decode.h>
#include <webp/encode.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace tovalin {

Result<std::string> encode_webp_lossless(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION)
        return fail("image dimensions {}x{} are outside the WebP range", width, height);
    // libwebp takes the row stride as an int, so four bytes per pixel must fit in one.
    if (std::size_t(width) * 4 > std::size_t(std::numeric_limits<int>::max()))
        return fail("image row is too long for WebP");
    // The encoder's own lossless effort, with the colours under transparent pixels kept as
    // given: the file decodes to exactly these bytes, and the encoder skips its search for
    // cheaper colours there (a third of its time on keyed frames, for a few bytes more).
    WebPConfig config;
    if (!WebPConfigInit(&config)) return fail("lossless WebP encoding failed");
    config.lossless = 1;
    config.quality = 70;
    config.method = 4;
    config.exact = 1;
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return fail("lossless WebP encoding failed");
    // Lossless coding works on ARGB samples; this keeps the import from converting the pixels to
    // YUV, which would lose colour detail.
    picture.use_argb = 1;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool ok = WebPPictureImportRGBA(&picture, pixels, static_cast<int>(width * 4)) &&
                    WebPEncode(&config, &picture) && writer.size > 0;
    WebPPictureFree(&picture);
    // The copy must come before the clear below, which frees the writer's memory on success and
    // failure alike.
    std::string bytes = ok ? std::string(reinterpret_cast<const char*>(writer.mem), writer.size) : std::string();
    WebPMemoryWriterClear(&writer);
    if (!ok) return fail("lossless WebP encoding failed");
    return bytes;
}

Result<RgbaFrame> decode_webp_rgba(std::string_view bytes) {
    int width = 0, height = 0;
    auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // Reads the dimensions first, because the frame must be allocated before libwebp can decode
    // straight into it.
    if (!WebPGetInfo(data, bytes.size(), &width, &height)) return fail("not a decodable WebP image");
    RgbaFrame frame(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    if (!WebPDecodeRGBAInto(data, bytes.size(), frame.pixels.data(), frame.pixels.size(), width * 4))
        return fail("WebP decoding failed");
    return frame;
}

WebPHeader webp_declared_size(std::string_view bytes, WebPSize& size) {
    WebPBitstreamFeatures features{};
    auto status = WebPGetFeatures(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &features);
    // Tested before the general failure case, so that a short prefix asks for more bytes instead
    // of being called invalid. `size` is written only when the size is returned.
    if (status == VP8_STATUS_NOT_ENOUGH_DATA) return WebPHeader::need_more;
    if (status != VP8_STATUS_OK || features.width <= 0 || features.height <= 0) return WebPHeader::invalid;
    size = {static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height)};
    return WebPHeader::size;
}

}  // namespace tovalin
