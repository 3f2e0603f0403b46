#pragma once
// How a JSON value is named in decoding errors ("integer `-1`", "floating point `1.5`", ...).
#include <cstdint>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tovalin {

std::string describe_json_value(const Json& value);

// A JSON integer in the unsigned 32-bit range; otherwise "invalid value: …, expected u32" or
// "invalid type: …, expected u32".
Result<std::uint32_t> json_to_u32(const Json& value);

}  // namespace tovalin
