/*
 * Converts text to and from percent-encoded form byte by byte. Both decoders recognise an escape
 * through escape_at and differ in what they do with a malformed one: one copies it, the other
 * fails the whole call.
 */
#include "core/percent_encoding.hpp"

#include <fmt/format.h>

namespace tovalin {

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_encode_unreserved(std::string_view text) {
    constexpr std::string_view kUnreserved = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    std::string out;
    for (char c : text) {
        if (kUnreserved.find(c) != std::string_view::npos) {
            out += c;
        } else {
            // Without the cast a signed char holding 0xC3 would be formatted as a negative number
            // instead of "%C3".
            out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        }
    }
    return out;
}

namespace {

// The byte of the escape at text[i] ("%XX"), or -1 when there is none.
int escape_at(std::string_view text, std::size_t i) {
    // The length test keeps both digit reads in bounds: a final "%4" is refused, "%41" passes.
    if (text[i] != '%' || i + 2 >= text.size()) return -1;
    int hi = hex_digit_value(text[i + 1]), lo = hex_digit_value(text[i + 2]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

}  // namespace

std::string percent_decode_lenient(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (int byte = escape_at(text, i); byte >= 0) {
            out += static_cast<char>(byte);
            // Together with the loop's own step this passes the two digits, so decoded output is
            // not decoded again: "%2541" gives "%41".
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

Result<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        int byte = escape_at(text, i);
        if (byte < 0) return fail("malformed percent-encoding");
        out += static_cast<char>(byte);
        i += 2;
    }
    return out;
}

}  // namespace tovalin
