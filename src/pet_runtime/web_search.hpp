#pragma once
// Web search: the query and an engine name become one engine's search address, which the
// system's URL opener shows in the user's browser.
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "core/result.hpp"

namespace tovalin {

struct PreferencesSnapshot;

// The address for `engine` (matched byte for byte). Unknown names, and "custom" whose template
// is not an http(s) address holding "%s" or "%@", give the baidu address.
std::string search_address(std::string_view query, std::string_view engine, const PreferencesSnapshot& prefs);

// Refused while an update is required; an empty engine is the preferences' one (defaults when
// they cannot be read). Fails with the opener's text when it cannot open the address.
Status search_web(App& app, std::string_view query, std::string_view engine);

}  // namespace tovalin
