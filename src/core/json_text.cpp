/*
 * Builds the wording of JSON decoding errors and narrows a JSON number to 32 bits, quoting a
 * rejected value through that same wording.
 */
#include "core/json_text.hpp"

#include <fmt/format.h>

#include <limits>

namespace tovalin {

std::string describe_json_value(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", v.get<bool>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", v.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", v.dump());
        case Json::value_t::string:
            // dump() adds the quotes and escapes; the replace handler swaps invalid UTF-8 for
            // U+FFFD, where the default handler would throw while an error is being reported.
            return fmt::format("string {}", v.dump(-1, ' ', false, Json::error_handler_t::replace));
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

Result<std::uint32_t> json_to_u32(const Json& v) {
    // True for signed and unsigned storage alike, so -1 passes here and fails on range, while 1.0
    // is stored as a float and fails on type.
    if (!v.is_number_integer()) return fail("invalid type: {}, expected u32", describe_json_value(v));
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    bool in_range = v.is_number_unsigned() ? v.get<std::uint64_t>() <= max
                                           : v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= max;
    if (!in_range) return fail("invalid value: {}, expected u32", describe_json_value(v));
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

}  // namespace tovalin
