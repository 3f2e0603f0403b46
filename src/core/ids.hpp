#pragma once
// Random identifiers.
#include <string>

namespace tovalin {

// A random version-4 UUID from the system's entropy source, 36 characters, lower-case, hyphenated.
std::string new_uuid_v4();

}  // namespace tovalin
