/*
 * Reads UUID texts into one lower-case hyphenated form and makes random UUIDs in the same form, so
 * results can be compared as plain strings. Reading goes by length: the input size picks the form
 * to expect, any wrapper is stripped, and the 32 digits are written out again with fresh hyphens.
 * Generation fills 16 bytes, sets the version and variant bits, then prints them.
 */
#include "core/ids.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <random>

#include "core/percent_encoding.hpp"

namespace tovalin {

namespace {

// The size test must come first, because the loop indexes up to 35. It also rejects the empty view
// canonical_uuid passes when braces or prefix do not match.
bool is_hyphenated(std::string_view s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < 36; ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : hex_digit_value(s[i]) < 0) return false;
    }
    return true;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> canonical_uuid(std::string_view input) {
    std::string_view hyphenated;
    std::string digits;
    switch (input.size()) {
        case 32:
            for (char c : input)
                if (hex_digit_value(c) < 0) return std::nullopt;
            digits = std::string(input);
            break;
        case 36:
            hyphenated = input;
            break;
        case 38:
            if (input.front() == '{' && input.back() == '}') hyphenated = input.substr(1, 36);
            break;
        case 45:
            if (iequals_ascii(input.substr(0, 9), "urn:uuid:")) hyphenated = input.substr(9);
            break;
        default:
            break;
    }
    if (digits.empty()) {
        if (!is_hyphenated(hyphenated)) return std::nullopt;
        for (char c : hyphenated)
            if (c != '-') digits += c;
    }
    std::string out;
    for (std::size_t i = 0; i < 32; ++i) {
        // i counts digits, not output characters, so these breaks give groups of 8-4-4-4-12.
        if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
        out += "0123456789abcdef"[hex_digit_value(digits[i])];
    }
    return out;
}

std::string new_uuid_v4() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // No getrandom (very old kernel): the library's entropy source.
            std::random_device rd;
            // Continues from filled, keeping bytes getrandom already delivered.
            for (; filled < bytes.size(); ++filled) bytes[filled] = static_cast<std::uint8_t>(rd());
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    // The high half of byte 6 becomes version 4: 0xab turns into 0x4b.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    // The top two bits become 10: 0xff turns into 0xbf.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0x0f]);
    }
    return out;
}

}  // namespace tovalin
