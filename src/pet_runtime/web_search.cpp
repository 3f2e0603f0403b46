/*
 * Turns a search query into an address and has the desktop open it. `search_web` is the outer
 * step: it passes the update gate, reads the preferences, settles the engine name and hands the
 * result of `search_address` to the registered opener. `search_address` depends only on its
 * arguments, and every engine name yields some address, so failures come only from the gate or the
 * opener.
 */
#include "pet_runtime/web_search.hpp"

#include <fmt/format.h>

#include "app/update_gate.hpp"
#include "core/percent_encoding.hpp"
#include "core/try.hpp"
#include "platform/url_opener.hpp"
#include "preferences/preferences.hpp"

namespace tovalin {

namespace {

struct Engine {
    std::string_view name;
    std::string_view prefix;  // everything before the encoded query
};

constexpr Engine kEngines[] = {
    {"google", "https://www.google.com/search?q="},
    {"bing", "https://www.bing.com/search?q="},
    {"duckduckgo", "https://duckduckgo.com/?q="},
    {"sogou", "https://www.sogou.com/web?query="},
};
// Every other name, "baidu" itself included.
constexpr std::string_view kFallbackPrefix = "https://www.baidu.com/s?wd=";

// Scans on from behind each match in the source text, so inserted text is never searched again.
// `from` must not be empty: `at` would then stop advancing.
std::string replace_every(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    for (std::size_t at = 0;;) {
        auto found = text.find(from, at);
        if (found == std::string_view::npos) {
            out.append(text.substr(at));
            return out;
        }
        out.append(text.substr(at, found - at)).append(to);
        at = found + from.size();
    }
}

bool custom_template_qualifies(std::string_view tmpl) {
    return (tmpl.starts_with("https://") || tmpl.starts_with("http://")) &&
           (tmpl.find("%s") != std::string_view::npos || tmpl.find("%@") != std::string_view::npos);
}

}  // namespace

std::string search_address(std::string_view query, std::string_view engine, const PreferencesSnapshot& prefs) {
    auto encoded = percent_encode_unreserved(query);
    // A template may hold both markers. The second pass cannot match inside the query, because
    // percent encoding follows each "%" with two hex digits, never "@".
    if (engine == "custom" && custom_template_qualifies(prefs.custom_search_url))
        return replace_every(replace_every(prefs.custom_search_url, "%s", encoded), "%@", encoded);
    for (const auto& known : kEngines)
        if (known.name == engine) return fmt::format("{}{}", known.prefix, encoded);
    return fmt::format("{}{}", kFallbackPrefix, encoded);
}

Status search_web(App& app, std::string_view query, std::string_view engine) {
    TRY(require_current_version(app));
    // An unreadable preferences row is no reason to refuse a search.
    auto prefs = load_preferences_snapshot(app).value_or(default_preferences_snapshot());
    // The view may point into `prefs`, which lives until the address is built.
    auto address = search_address(query, engine.empty() ? std::string_view(prefs.search_engine) : engine, prefs);
    auto* opener = app.try_state<platform::UrlOpener>();
    if (!opener) return fail("no URL opener");
    return opener->open(address);
}

}  // namespace tovalin
