/*
 * Parses JSON text into Json values and reads typed values and records out of them. Parser is a
 * recursive-descent parser: its methods share the cursor m_pos, which only moves forward,
 * parse_value picks a method from the first byte, and arrays and objects call back into it with
 * depth + 1. The first error ends the parse and is returned as a value with its position. The
 * json_read functions then convert a Json value to a C++ type without losing integer range, while
 * JsonRecord looks members up by name in an object or by position in an array.
 */
#include "core/json_read.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "core/log.hpp"
#include "core/try.hpp"

namespace tovalin {
namespace {

// Holds only a view, so the text must outlive the parser. m_pos is not reset, so one object parses
// one document.
class Parser {
public:
    Parser(std::string_view text, JsonParseOptions options) : m_text(text), m_options(options) {}

    JsonResult<Json> parse_document() {
        skip_ws();
        auto value = parse_value(0);
        if (!value) return value;
        skip_ws();
        // m_pos + 1 makes the position include the first unexpected byte itself.
        if (m_pos < m_text.size()) return error_here("trailing characters", m_pos + 1);
        return value;
    }

private:
    std::string_view m_text;
    JsonParseOptions m_options;
    std::size_t m_pos = 0;

    std::unexpected<JsonError> error_here(std::string message, std::size_t upto) const {
        // Line and column of the byte just before `upto` (column 0 at the start of a line).
        std::size_t line = 1, column = 0;
        for (std::size_t i = 0; i < upto && i < m_text.size(); ++i) {
            if (m_text[i] == '\n') {
                ++line;
                column = 0;
            } else {
                ++column;
            }
        }
        return std::unexpected(JsonError{std::move(message), line, column});
    }
    std::unexpected<JsonError> error_at(std::string message) const { return error_here(std::move(message), m_pos + 1); }
    std::unexpected<JsonError> error_eof(std::string message) const {
        return error_here(std::move(message), m_text.size());
    }

    bool at_end() const { return m_pos >= m_text.size(); }
    // Does no bounds check, so callers must rule out at_end() first.
    char peek() const { return m_text[m_pos]; }

    void skip_ws() {
        while (!at_end()) {
            char c = peek();
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++m_pos;
            } else {
                break;
            }
        }
    }

    // The caller must have skipped white space, since a blank here is reported as "expected
    // value". depth is the number of arrays and objects already open around this value.
    JsonResult<Json> parse_value(std::size_t depth) {
        if (at_end()) return error_eof("EOF while parsing a value");
        char c = peek();
        switch (c) {
            case '{':
                return parse_object(depth);
            case '[':
                return parse_array(depth);
            case '"': {
                auto s = TRY(parse_string());
                return Json(std::move(s));
            }
            case 't':
                return parse_ident("true", Json(true));
            case 'f':
                return parse_ident("false", Json(false));
            case 'n':
                return parse_ident("null", Json(nullptr));
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
                return error_at("expected value");
        }
    }

    // Does not look at what follows the word. In "truex" the value true is returned and the x is
    // then rejected by the caller, as trailing characters or as a missing separator.
    JsonResult<Json> parse_ident(std::string_view word, Json value) {
        for (char expected : word) {
            if (at_end()) return error_eof("EOF while parsing a value");
            if (peek() != expected) return error_at("expected ident");
            ++m_pos;
        }
        return value;
    }

    // Walks the JSON number grammar by hand first and converts afterwards, because from_chars
    // alone accepts texts JSON forbids, such as "01". The caller guarantees at least one byte, so
    // the first peek() is in range.
    JsonResult<Json> parse_number() {
        std::size_t start = m_pos;
        bool negative = false;
        bool is_float = false;
        if (peek() == '-') {
            negative = true;
            ++m_pos;
        }
        if (at_end()) return error_eof("EOF while parsing a value");
        if (peek() == '0') {
            ++m_pos;
            // A leading zero must stand alone before the fraction or exponent: "0.5" goes on, "05"
            // fails at the 5.
            if (!at_end() && peek() >= '0' && peek() <= '9') return error_at("invalid number");
        } else if (peek() >= '1' && peek() <= '9') {
            while (!at_end() && peek() >= '0' && peek() <= '9') ++m_pos;
        } else {
            return error_at("invalid number");
        }
        if (!at_end() && peek() == '.') {
            is_float = true;
            ++m_pos;
            if (at_end()) return error_eof("EOF while parsing a value");
            if (!(peek() >= '0' && peek() <= '9')) return error_at("invalid number");
            while (!at_end() && peek() >= '0' && peek() <= '9') ++m_pos;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            ++m_pos;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++m_pos;
            if (at_end()) return error_eof("EOF while parsing a value");
            if (!(peek() >= '0' && peek() <= '9')) return error_at("invalid number");
            while (!at_end() && peek() >= '0' && peek() <= '9') ++m_pos;
        }
        std::string_view digits = m_text.substr(start, m_pos - start);
        const char* first = digits.data();
        const char* last = digits.data() + digits.size();
        if (!is_float) {
            // The sign decides the stored type, which the json_read functions later test: 5 is
            // stored unsigned, -5 signed, and "-0" as a signed 0.
            if (negative) {
                std::int64_t v = 0;
                auto [p, ec] = std::from_chars(first, last, v);
                if (ec == std::errc() && p == last) return Json(v);
            } else {
                std::uint64_t v = 0;
                auto [p, ec] = std::from_chars(first, last, v);
                // On overflow from_chars reports an error and control falls through to the double:
                // 18446744073709551615 stays exact, while 18446744073709551616 becomes a
                // floating-point value.
                if (ec == std::errc() && p == last) return Json(v);
            }
        }
        // A float, or an integer too large for 64 bits.
        double d = 0;
        auto [p, ec] = std::from_chars(first, last, d);
        // A number such as 1e400 is refused instead of becoming infinity, which JSON cannot
        // express. m_pos is already past the number, so the position given is that of its last
        // byte.
        if (ec != std::errc() || p != last || !std::isfinite(d)) return error_here("number out of range", m_pos);
        return Json(d);
    }

    // Expects a code point up to 0x10FFFF that is no surrogate; the checks in parse_string see to
    // that. Example: 0xE9 takes the two-byte branch, 0xC0 | 3 and 0x80 | 0x29, giving the bytes C3
    // A9.
    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Starts at the first digit and leaves m_pos after the fourth. m_pos advances only past a good
    // digit, so an error points at the offending character.
    JsonResult<std::uint32_t> parse_hex4() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return error_eof("EOF while parsing a string");
            char c = peek();
            v <<= 4;
            if (c >= '0' && c <= '9') {
                v |= static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                v |= static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                v |= static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return error_at("invalid escape");
            }
            ++m_pos;
        }
        return v;
    }

    // Length of the valid UTF-8 sequence starting at m_pos, or 0.
    std::size_t utf8_sequence_length() const {
        auto b = [&](std::size_t i) { return static_cast<unsigned char>(m_text[m_pos + i]); };
        unsigned char c = b(0);
        // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only start overlong forms, and
        // 0xF5 and up would pass U+10FFFF, so none may begin a sequence.
        std::size_t len = c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
        // Must precede the loop, which reads up to len bytes without a check of its own.
        if (len == 0 || m_pos + len > m_text.size()) return 0;
        for (std::size_t i = 1; i < len; ++i)
            if ((b(i) & 0xC0) != 0x80) return 0;
        // After E0, a second byte below A0 is an overlong form; after ED, one from A0 up encodes a
        // surrogate.
        if (len == 3 && ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0))) return 0;
        // After F0, a second byte below 90 is overlong; after F4, one from 90 up lies beyond
        // U+10FFFF.
        if (len == 4 && ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) >= 0x90))) return 0;
        return len;
    }

    // Serves both string values and object keys. m_pos must be on the opening quote and ends just
    // after the closing one. The result is a decoded copy, which may contain zero bytes from an
    // escaped U+0000.
    JsonResult<std::string> parse_string() {
        ++m_pos;  // opening quote
        std::string out;
        while (true) {
            if (at_end()) return error_eof("EOF while parsing a string");
            unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++m_pos;
                return out;
            }
            if (c < 0x20) return error_at("control character (\\u0000-\\u001F) found while parsing a string");
            if (c == '\\') {
                ++m_pos;
                if (at_end()) return error_eof("EOF while parsing a string");
                char e = peek();
                // Stepping past the escape letter now puts parse_hex4 on its first digit. It is
                // also why the default case passes m_pos, not m_pos + 1, to report the letter's
                // own position.
                ++m_pos;
                switch (e) {
                    case '"':
                        out += '"';
                        break;
                    case '\\':
                        out += '\\';
                        break;
                    case '/':
                        out += '/';
                        break;
                    case 'b':
                        out += '\b';
                        break;
                    case 'f':
                        out += '\f';
                        break;
                    case 'n':
                        out += '\n';
                        break;
                    case 'r':
                        out += '\r';
                        break;
                    case 't':
                        out += '\t';
                        break;
                    case 'u': {
                        auto hi = TRY(parse_hex4());
                        std::uint32_t cp = hi;
                        // A low surrogate is valid only as the second half of a pair, so it cannot
                        // come first.
                        if (cp >= 0xDC00 && cp <= 0xDFFF) return error_at("lone leading surrogate in hex escape");
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            // A high surrogate needs another escape directly behind it. The length
                            // test comes first so that both index reads stay inside the text.
                            if (m_pos + 1 >= m_text.size() || m_text[m_pos] != '\\' || m_text[m_pos + 1] != 'u')
                                return error_at("lone leading surrogate in hex escape");
                            m_pos += 2;
                            auto lo = TRY(parse_hex4());
                            if (lo < 0xDC00 || lo > 0xDFFF) return error_at("lone leading surrogate in hex escape");
                            // Each half carries ten bits. For D83D and DE00: 0x10000 + (0x3D <<
                            // 10) + 0x200 = 0x1F600.
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        }
                        append_utf8(out, cp);
                        break;
                    }
                    default:
                        return error_here("invalid escape", m_pos);
                }
                continue;
            }
            if (c < 0x80) {
                out += static_cast<char>(c);
                ++m_pos;
                continue;
            }
            // Raw bytes are copied only as whole valid sequences, so the strings built here are
            // valid UTF-8. The default dump() used in json_value_description throws on anything
            // else.
            std::size_t len = utf8_sequence_length();
            if (len == 0) return error_at("invalid unicode code point");
            out.append(m_text.substr(m_pos, len));
            m_pos += len;
        }
    }

    JsonResult<Json> parse_array(std::size_t depth) {
        // Bounds the recursion between parse_value and the container methods. The outermost
        // container has depth 0, so with max_depth 128 the 128th level is accepted and the 129th
        // opening bracket is refused.
        if (depth >= m_options.max_depth) return error_at("recursion limit exceeded");
        ++m_pos;
        Json array = Json::array();
        skip_ws();
        if (at_end()) return error_eof("EOF while parsing a list");
        if (peek() == ']') {
            ++m_pos;
            return array;
        }
        while (true) {
            skip_ws();
            // The empty array has already returned above, so a closing bracket here can only
            // follow a comma.
            if (!at_end() && peek() == ']') return error_at("trailing comma");
            auto v = parse_value(depth + 1);
            if (!v) return v;
            array.push_back(std::move(*v));
            skip_ws();
            if (at_end()) return error_eof("EOF while parsing a list");
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() == ']') {
                ++m_pos;
                return array;
            }
            return error_at("expected `,` or `]`");
        }
    }

    JsonResult<Json> parse_object(std::size_t depth) {
        if (depth >= m_options.max_depth) return error_at("recursion limit exceeded");
        ++m_pos;
        Json object = Json::object();
        skip_ws();
        if (at_end()) return error_eof("EOF while parsing an object");
        if (peek() == '}') {
            ++m_pos;
            return object;
        }
        while (true) {
            skip_ws();
            if (at_end()) return error_eof("EOF while parsing an object");
            if (peek() == '}') return error_at("trailing comma");
            if (peek() != '"') return error_at("key must be a string");
            auto key = TRY(parse_string());
            if (object.contains(key)) {
                // Tested before the value is parsed, so the position reported is the closing quote
                // of the repeated key.
                if (m_options.reject_duplicate_keys) return error_here("duplicate field `" + key + "`", m_pos);
                // Only an object that is itself the document has depth 0; objects inside an outer
                // array are not recorded. A name given three times is added twice.
                if (depth == 0 && m_options.repeated_top_level_keys) m_options.repeated_top_level_keys->push_back(key);
            }
            skip_ws();
            if (at_end()) return error_eof("EOF while parsing an object");
            if (peek() != ':') return error_at("expected `:`");
            ++m_pos;
            skip_ws();
            auto v = parse_value(depth + 1);
            if (!v) return v;
            // With duplicates allowed, assignment replaces the value but keeps the member's first
            // place: a:1, b:2, a:3 yields a:3, b:2.
            object[key] = std::move(*v);
            skip_ws();
            if (at_end()) return error_eof("EOF while parsing an object");
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() == '}') {
                ++m_pos;
                return object;
            }
            return error_at("expected `,` or `}`");
        }
    }
};

// Call it only with an integer value. The getter follows the stored type, because an unsigned
// value above the int64 maximum would otherwise print as negative. No line is set, so
// json_error_text shows the message alone.
JsonError out_of_range(const Json& value, std::string_view expected) {
    std::string shown = value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>())
                                                   : std::to_string(value.get<std::int64_t>());
    return JsonError{fmt::format("invalid value: integer `{}`, expected {}", shown, expected)};
}

}  // namespace

std::string json_error_text(const JsonError& error) {
    if (error.line == 0) return error.message;
    return fmt::format("{} at line {} column {}", error.message, error.line, error.column);
}

// The returned Json owns its strings, so the text need not outlive this call.
JsonResult<Json> parse_json_strict(std::string_view text, JsonParseOptions options) {
    return Parser(text, options).parse_document();
}

// Counts brackets of both kinds in one counter and does not check that they match or that the text
// is valid JSON. With max_depth 2, "[{}]" passes and "[[[" fails at its third bracket.
Status check_json_depth(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // Skips the escaped character, so an escaped quote does not end the string and an
            // escaped backslash does not hide the real closing quote after it.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Incrementing before comparing lets exactly max_depth levels pass, the same limit
            // Parser applies.
            if (++depth > max_depth) return fail("JSON nested deeper than {} levels", max_depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Stray closing brackets are ignored at depth 0, since the unsigned counter would
            // otherwise wrap around.
            --depth;
        }
    }
    return {};
}

std::string json_value_description(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        // Signed and unsigned storage share the word "integer", but each needs its own getter to
        // print its full range.
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float:
            // Whole numbers keep their decimal point ("2.0"), as the reply text shows them.
            return fmt::format("floating point `{}`", value.dump());
        case Json::value_t::string:
            // A long string shows only its beginning.
            return fmt::format("string {}", body_preview(value.dump()));
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

JsonError json_invalid_type(const Json& found, std::string_view expected) {
    return JsonError{fmt::format("invalid type: {}, expected {}", json_value_description(found), expected)};
}

JsonResult<std::string> json_read_string(const Json& value) {
    if (!value.is_string()) return std::unexpected(json_invalid_type(value, "a string"));
    return value.get<std::string>();
}

JsonResult<bool> json_read_bool(const Json& value) {
    // There is no coercion: 0, 1 and the string "true" are type errors.
    if (!value.is_boolean()) return std::unexpected(json_invalid_type(value, "a boolean"));
    return value.get<bool>();
}

JsonResult<std::uint64_t> json_read_u64(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // is_number_integer() also holds for signed values. One that is not negative, such as the 0
    // parsed from "-0", converts unchanged; -1 is an out-of-range error, not a type error.
    if (value.is_number_integer()) {
        // Only negatives reach here as signed.
        if (value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
        return std::unexpected(out_of_range(value, "u64"));
    }
    return std::unexpected(json_invalid_type(value, "u64"));
}

JsonResult<std::uint32_t> json_read_u32(const Json& value) {
    // True for both integer storages, so a float is a type error even when whole: 5.0 is refused.
    // Integers too big for 64 bits were parsed as doubles and fail here too.
    if (!value.is_number_integer()) return std::unexpected(json_invalid_type(value, "u32"));
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(out_of_range(value, "u32"));
        return static_cast<std::uint32_t>(v);
    }
    // Reached only for signed storage. Testing the range before the cast keeps -1 from turning
    // into 4294967295.
    auto v = value.get<std::int64_t>();
    if (v < 0 || v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
        return std::unexpected(out_of_range(value, "u32"));
    return static_cast<std::uint32_t>(v);
}

JsonResult<std::int64_t> json_read_i64(const Json& value) {
    if (!value.is_number_integer()) return std::unexpected(json_invalid_type(value, "i64"));
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        // Compared as unsigned, so 9223372036854775808 is refused before the cast could make it
        // negative.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(out_of_range(value, "i64"));
        return static_cast<std::int64_t>(v);
    }
    return value.get<std::int64_t>();
}

JsonResult<double> json_read_f64(const Json& value) {
    if (!value.is_number()) return std::unexpected(json_invalid_type(value, "f64"));
    // Integers are accepted as well, but above 2^53 they may be rounded: 9007199254740993 reads as
    // 9007199254740992.
    return value.get<double>();
}

// The record stores a pointer to value and views of the member names, so the value and the
// characters of the names must outlive it; string literals satisfy the latter. The order of
// members matters, because it gives the positions in the array form.
JsonResult<JsonRecord> JsonRecord::open(const Json& value, std::string_view record_name,
                                        std::initializer_list<std::string_view> members) {
    std::vector<std::string_view> names(members);
    std::string expectation =
        fmt::format("struct {} with {} element{}", record_name, names.size(), names.size() == 1 ? "" : "s");
    // Missing members are not checked here; required() reports them when they are read.
    if (value.is_object()) return JsonRecord(value, std::move(names));
    if (value.is_array()) {
        // An exact length keeps the indexing in find() within bounds. Two values for three names
        // give "invalid length 2", followed by the expected struct and its 3 elements.
        if (value.size() != names.size())
            return json_fail(fmt::format("invalid length {}, expected {}", value.size(), expectation));
        return JsonRecord(value, std::move(names));
    }
    return std::unexpected(json_invalid_type(value, expectation));
}

// Returns a pointer into the opened value, not a copy. In the array form the name's index selects
// the element: with members id and status, "status" is element 1. A name that was not passed to
// open() gives nullptr there.
const Json* JsonRecord::find(std::string_view member) const {
    if (m_value->is_object()) {
        auto it = m_value->find(std::string(member));
        return it == m_value->end() ? nullptr : &*it;
    }
    for (std::size_t i = 0; i < m_members.size(); ++i)
        if (m_members[i] == member) return &(*m_value)[i];
    return nullptr;
}

std::string json_sorted_compact(const Json& value) {
    // nlohmann::json keeps its members in a std::map, which orders names by their bytes.
    nlohmann::json sorted = value;
    // -1 leaves out line breaks and indentation, and false keeps non-ASCII characters as UTF-8.
    // The replace handler puts U+FFFD in place of invalid bytes, where the default would throw.
    return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tovalin
