#pragma once
// Content digests as text.
#include <string>
#include <string_view>

namespace tovalin {

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
std::string hex_lower_sha256(std::string_view bytes);

}  // namespace tovalin
