#pragma once
// Percent-encoding of URL parts (RFC 3986): one home for the sign-in, the service requests, the
// asset protocol and the stand-in service.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tovalin {

// 0–15 for a hexadecimal digit of either case, -1 for anything else.
int hex_digit_value(char c);

// Every byte outside the unreserved characters (letters, digits, "-", ".", "_", "~") written as
// "%XX", for query values.
std::string percent_encode_unreserved(std::string_view text);

// "%" and two hex digits become the byte; anything else, "+" and a stray "%" included, stays as
// written. For query and form values, where a malformed escape is the sender's text.
std::string percent_decode_lenient(std::string_view text);

// The same, but a "%" not followed by two hex digits is an error: for paths, where a malformed
// escape must never name a file.
Result<std::string> percent_decode(std::string_view text);

}  // namespace tovalin
