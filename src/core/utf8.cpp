/*
 * Scans byte strings as UTF-8, handing back views where nothing has to be rebuilt. Validation,
 * trimming and splitting step through the text with decode_at, which gives a length of at least
 * one even for broken input, so their loops keep moving. The decoder does not check continuation
 * bytes; validation adds that check, and the lossy conversion runs its own loop to learn how far a
 * broken sequence reached. The views point into the caller's bytes and last only as long as those
 * do.
 */
#include "core/utf8.hpp"

#include <algorithm>
#include <cstdint>

namespace tovalin {

namespace {

bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Decodes the code point starting at `i`; 0xFFFFFFFF and length 1 for a broken sequence.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length: for E3 80 80 it is 3, the lead keeps its low four
    // bits (3), and two shifts by six give 0x3000. A stray continuation byte gets 0.
    len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        len = 1;
        return 0xFFFFFFFF;
    }
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

// Length of the white-space code point that ends at `end`, or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
    // Three bytes are enough, as the highest white-space code point, 0x3000, takes three. After E3
    // 80 80, lengths 1 and 2 start on a continuation byte and fail; length 3 matches.
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        std::size_t got = 0;
        auto cp = decode_at(s, end - len, got);
        if (got == len && is_white_space(cp)) return len;
    }
    return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t len = 0;
        auto cp = decode_at(s, i, len);
        if (cp == 0xFFFFFFFF) return false;
        // decode_at masks these bytes without looking at their top bits, so C3 41 would otherwise
        // pass as a character.
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t len = 0;
        // A broken byte decodes to 0xFFFFFFFF, which is not white space, so it ends the trimming
        // and stays in the result.
        if (!is_white_space(decode_at(text, begin, len))) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t len = white_space_before(text, end);
        if (len == 0) break;
        end -= len;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0, start = 0;
    bool in_word = false;
    while (i < text.size()) {
        std::size_t len = 0;
        bool space = is_white_space(decode_at(text, i, len));
        // A word closes at the first space after it: in "a  b" the space at 1 pushes "a", the one
        // at 2 pushes nothing, and "b" is pushed after the loop.
        if (space && in_word) words.push_back(text.substr(start, i - start));
        if (!space && !in_word) start = i;
        in_word = !space;
        i += len;
    }
    if (in_word) words.push_back(text.substr(start));
    return words;
}

std::optional<std::string> non_blank_trimmed(std::string_view text) {
    auto trimmed = trim_unicode_whitespace(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string_view utf8_head(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // The text is longer than the limit here, so text[cut] exists. For C3 A9 and a limit of 1 the
    // cut falls back to 0 and the head is empty.
    std::size_t cut = max_bytes;
    // Back up to the start of the character that byte `cut` belongs to.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

std::string utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < bytes.size()) {
        unsigned char c = at(i);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // C0, C1 and anything above F4 cannot start a valid sequence, so they count as broken
        // alone.
        std::size_t need = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (need == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // Accept continuation bytes one by one; the first one out of range ends a maximal
        // invalid prefix, which becomes one replacement character.
        std::size_t k = 1;
        for (; k < need && i + k < bytes.size(); ++k) {
            unsigned char b = at(i + k);
            unsigned char lo = 0x80, hi = 0xBF;
            // Only the second byte has narrower limits: they shut out overlong forms (E0, F0),
            // surrogates (ED) and values past U+10FFFF (F4).
            if (k == 1) {
                if (c == 0xE0) lo = 0xA0;
                if (c == 0xED) hi = 0x9F;
                if (c == 0xF0) lo = 0x90;
                if (c == 0xF4) hi = 0x8F;
            }
            if (b < lo || b > hi) break;
        }
        if (k == need) {
            out.append(bytes.substr(i, need));
        } else {
            out += kReplacement;
        }
        // The byte that broke the sequence is not skipped: E2 82 41 gives one replacement, moves
        // on by 2 and then reads 41 as "A".
        i += k;
    }
    return out;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace tovalin
