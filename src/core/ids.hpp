#pragma once
// Random identifiers, and the reading of UUID texts.
#include <optional>
#include <string>
#include <string_view>

namespace tovalin {

// A random version-4 UUID from the system's entropy source, 36 characters, lower-case, hyphenated.
std::string new_uuid_v4();

// A UUID in one of its standard text forms (32 hexadecimal digits, hyphenated, braced, or
// "urn:uuid:" in any letter case) in its lower-case hyphenated form; none for anything else,
// surrounding white space included.
std::optional<std::string> canonical_uuid(std::string_view text);

}  // namespace tovalin
