#pragma once
// The compiled-in pages: a table of Brotli-compressed files keyed by their path ("/index.html").
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovalin {

struct AssetEntry {
    const char* key;
    std::size_t offset;
    std::size_t stored_size;
    std::size_t plain_size;
};

extern const AssetEntry kAssetEntries[];
extern const std::size_t kAssetEntryCount;
const unsigned char* asset_blob();

struct Asset {
    std::string body;
    std::string mime;
};

// Looks the path up and decompresses its body; nullopt for a path with no entry.
std::optional<Asset> load_asset(std::string_view path);

// HTML, script and style sheet by extension; fonts and images by their content's signature.
std::string mime_for(std::string_view path, std::string_view body);

// The content-security policy sent with the page.
inline constexpr const char* kPageCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' asset: data: blob: https:; font-src 'self' data:; connect-src 'self' asset: https: ipc:; "
    "media-src 'self' asset: https: blob:; object-src 'none'; base-uri 'self'; frame-ancestors 'none'";

}  // namespace tovalin
