/*
 * Serves the compiled-in pages from memory. load_asset finds the entry by its exact key, unpacks
 * its slice of the blob into a new string, and passes the plain bytes to mime_for, which needs
 * them to recognise fonts and images.
 */
#include "assets/assets.hpp"

#include <brotli/decode.h>

#include <cstring>

namespace tovalin {

std::optional<Asset> load_asset(std::string_view path) {
    for (std::size_t i = 0; i < kAssetEntryCount; ++i) {
        const auto& e = kAssetEntries[i];
        if (path != e.key) continue;
        std::string body(e.plain_size, '\0');
        // Goes in as the buffer's capacity and comes back as the bytes written. Anything but
        // exactly plain_size counts as a failure and looks to the caller like a missing path.
        size_t out_size = body.size();
        auto rc = BrotliDecoderDecompress(e.stored_size, asset_blob() + e.offset, &out_size,
                                          reinterpret_cast<uint8_t*>(body.data()));
        if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != e.plain_size) return std::nullopt;
        std::string mime = mime_for(path, body);
        return Asset{std::move(body), std::move(mime)};
    }
    return std::nullopt;
}

namespace {
bool ends_with(std::string_view s, std::string_view suffix) {
    // The size test comes first because the unsigned subtraction would wrap for a shorter text.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}
}  // namespace

std::string mime_for(std::string_view path, std::string_view body) {
    if (ends_with(path, ".html")) return "text/html";
    if (ends_with(path, ".js") || ends_with(path, ".mjs")) return "text/javascript";
    if (ends_with(path, ".css")) return "text/css";
    if (ends_with(path, ".json")) return "application/json";
    if (ends_with(path, ".svg")) return "image/svg+xml";
    if (starts_with(body, "wOF2")) return "font/woff2";
    if (starts_with(body, "wOFF")) return "font/woff";
    // Bytes 4 to 7 hold the RIFF length, so the format name is at 8 to 11; hence at least 12
    // bytes.
    if (body.size() >= 12 && starts_with(body, "RIFF") && body.substr(8, 4) == "WEBP") return "image/webp";
    if (starts_with(body, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts_with(body, "\xFF\xD8\xFF")) return "image/jpeg";
    if (starts_with(body, "GIF8")) return "image/gif";
    if (ends_with(path, ".woff2")) return "font/woff2";
    if (ends_with(path, ".woff")) return "font/woff";
    return "application/octet-stream";
}

}  // namespace tovalin
