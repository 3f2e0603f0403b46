/*
 * Wraps libsodium's Base64 routines around strings sized up front and cut to the real length
 * afterwards; the data-URL reader passes what follows its marker to the decoder and turns an error
 * into no result.
 */
#include "core/base64.hpp"

#include <sodium.h>

namespace tovalin {

std::string base64_encode(std::string_view bytes) {
    constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
    std::string out(sodium_base64_encoded_len(bytes.size(), kVariant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      kVariant);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

Result<std::string> base64_decode(std::string_view text) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                               nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL);
    // Given an end pointer, libsodium reports success even when it stops early, so the position is
    // checked too: "QUJD!" yields three bytes but fails here at offset 4.
    if (rc != 0 || end != text.data() + text.size()) {
        auto at = end ? static_cast<std::size_t>(end - text.data()) : std::size_t{0};
        return fail("Invalid Base64 data at offset {}", at);
    }
    out.resize(length);
    return out;
}

std::optional<DataUrl> decode_base64_data_url(std::string_view text) {
    constexpr std::string_view kScheme = "data:", kMarker = ";base64,";
    auto marker = text.find(kMarker);
    if (!text.starts_with(kScheme) || marker == std::string_view::npos) return std::nullopt;
    auto bytes = base64_decode(text.substr(marker + kMarker.size()));
    if (!bytes) return std::nullopt;
    // The scheme holds no semicolon, so marker is at least 5; in "data:image/png;base64,QUJD" it
    // is 14, leaving 14 - 5 = 9 characters of media type.
    return DataUrl{std::string(text.substr(kScheme.size(), marker - kScheme.size())), std::move(*bytes)};
}

}  // namespace tovalin
