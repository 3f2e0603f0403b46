#pragma once
// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding), strict on decoding:
// canonical padding, no white space, no non-zero trailing bits.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tovalin {

std::string base64_encode(std::string_view bytes);
Result<std::string> base64_decode(std::string_view text);

struct DataUrl {
    std::string media_type;  // as written: "image/png"
    std::string bytes;
};
// "data:<media type>;base64,<strict standard Base64>"; none for anything else.
std::optional<DataUrl> decode_base64_data_url(std::string_view text);

}  // namespace tovalin
