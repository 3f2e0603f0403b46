#pragma once
// UTF-8 helpers: validity, and trimming by the Unicode White_Space property.
#include <string_view>

namespace tovalin {

bool is_valid_utf8(std::string_view text);
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace tovalin
