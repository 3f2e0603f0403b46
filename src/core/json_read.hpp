#pragma once
// Strict JSON reading shared by every reader of outside JSON (service replies, caches, feeds):
// a text parser that rejects trailing data and (optionally) duplicate object keys and keeps
// integers exact, the "{} at line {} column {}" error text, and typed record reading with the
// object form (members in any order, unknown members skipped) and the array form (values in
// declaration order).
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/try.hpp"

namespace tovalin {

// A reading error. `line` is 0 when the error did not come from reading text.
struct JsonError {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;
};

// "{message} at line {line} column {column}", or the message alone when line is 0.
std::string json_error_text(const JsonError& error);

template <class T>
using JsonResult = std::expected<T, JsonError>;

// A reading result as a plain Result, its error as json_error_text.
template <class T>
Result<T> to_result(JsonResult<T> result) {
    if (!result) return fail(json_error_text(result.error()));
    return std::move(*result);
}

inline std::unexpected<JsonError> json_fail(std::string message) {
    return std::unexpected<JsonError>(JsonError{std::move(message)});
}

// The deepest nesting of arrays and objects any JSON value read by the app may have.
inline constexpr std::size_t kMaxJsonDepth = 128;

struct JsonParseOptions {
    // Reject an object that names a member twice ("duplicate field `{}`"). Off, the last
    // occurrence wins.
    bool reject_duplicate_keys = true;
    std::size_t max_depth = kMaxJsonDepth;
    // With duplicates allowed: receives the names the outermost object gives more than once.
    std::vector<std::string>* repeated_top_level_keys = nullptr;
};

// Parses exactly one JSON value; white space may surround it, nothing else may follow
// ("trailing characters"). Integers that fit stay integers (signed 64-bit for negatives,
// unsigned 64-bit otherwise); everything else numeric becomes a double.
JsonResult<Json> parse_json_strict(std::string_view text, JsonParseOptions options = {});

// Checks, without building anything, that no array or object in `text` is nested deeper than
// `max_depth` (brackets inside strings do not count). For texts handed to a recursive reader:
// "JSON nested deeper than {max_depth} levels".
Status check_json_depth(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// How a value is named in type errors: "string \"a\"", "integer `5`", "floating point `2.5`",
// "boolean `true`", "null", "sequence", "map".
std::string json_value_description(const Json& value);

// "invalid type: {found}, expected {expected}"
JsonError json_invalid_type(const Json& found, std::string_view expected);

// Typed member reads. Each fails with "invalid type: …" for a value of another JSON type and
// with "invalid value: integer `{}`, expected {}" for an integer out of range.
JsonResult<std::string> json_read_string(const Json& value);
JsonResult<bool> json_read_bool(const Json& value);
JsonResult<std::uint32_t> json_read_u32(const Json& value);
JsonResult<std::uint64_t> json_read_u64(const Json& value);
JsonResult<std::int64_t> json_read_i64(const Json& value);
JsonResult<double> json_read_f64(const Json& value);

// A JSON array read whole, each element by `read_item`: the first element that fails fails the
// list ("invalid type: …, expected a sequence" for a value that is no array).
template <class T, class Reader>
JsonResult<std::vector<T>> json_read_list(const Json& value, Reader read_item) {
    if (!value.is_array()) return std::unexpected(json_invalid_type(value, "a sequence"));
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        auto read = TRY(read_item(item));
        out.push_back(std::move(read));
    }
    return out;
}

// Reads a record that is a JSON object (or the array form). Usage:
//   auto rec = JsonRecord::open(value, "PollTaskDto", {"id", "status", ...});
//   auto id = rec->required("id", json_read_string);
//   auto eta = rec->optional("eta", json_read_u32);   // absent or null -> nullopt
class JsonRecord {
public:
    static JsonResult<JsonRecord> open(const Json& value, std::string_view record_name,
                                       std::initializer_list<std::string_view> members);

    // The member's value, or nullptr when absent (in the array form: never absent).
    const Json* find(std::string_view member) const;

    template <class Reader>
    auto required(std::string_view member, Reader read) const -> decltype(read(std::declval<const Json&>())) {
        const Json* v = find(member);
        if (!v) return json_fail("missing field `" + std::string(member) + "`");
        return read(*v);
    }

    template <class Reader>
    auto optional(std::string_view member, Reader read) const
        -> JsonResult<std::optional<typename decltype(read(std::declval<const Json&>()))::value_type>> {
        using T = typename decltype(read(std::declval<const Json&>()))::value_type;
        const Json* v = find(member);
        if (!v || v->is_null()) return std::optional<T>{};
        auto r = TRY(read(*v));
        return std::optional<T>{std::move(r)};
    }

private:
    JsonRecord(const Json& value, std::vector<std::string_view> members)
        : m_value(&value), m_members(std::move(members)) {}
    const Json* m_value;
    std::vector<std::string_view> m_members;
};

// Parses `text` strictly (duplicate keys rejected) and hands the value to `read`; the text's
// errors carry line and column.
template <class Reader>
auto read_json_record_text(std::string_view text, Reader read) -> decltype(read(std::declval<const Json&>())) {
    auto value = TRY(parse_json_strict(text));
    return read(value);
}

// Compact JSON text with object members in ascending byte order of their names, as request
// bodies are written.
std::string json_sorted_compact(const Json& value);

}  // namespace tovalin
