#pragma once
// How a JSON value is named in decoding errors ("integer `-1`", "floating point `1.5`", ...).
#include <string>

#include "core/json.hpp"

namespace tovalin {

std::string describe_json_value(const Json& value);

}  // namespace tovalin
