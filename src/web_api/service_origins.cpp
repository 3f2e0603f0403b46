/*
 * Works out the three service addresses: the compiled-in values first, then the environment
 * overrides, each accepted or ignored on its own. The lookup is passed in, so the rules can run
 * without the real environment. app_service_origins registers the result as application state, so
 * later calls return that value and a variable changed afterwards has no effect on it.
 */
#include "web_api/service_origins.hpp"

#include <cstdlib>

#include "app/app.hpp"
#include "core/build_info.hpp"
#include "core/http/client.hpp"
#include "core/log.hpp"

namespace tovalin {

ServiceOrigins ServiceOrigins::compiled_in() {
    return ServiceOrigins{TOVALIN_WEB_API_ORIGIN, TOVALIN_CDN_ORIGIN, std::string(build_info().update_feed)};
}

ServiceOrigins apply_service_origin_overrides(ServiceOrigins base, bool allow_overrides, const EnvLookup& env) {
    auto apply = [&](const char* name, std::string& slot) {
        const char* value = env(name);
        // An empty variable counts as unset and leaves no debug line.
        if (!value || !*value) return;
        if (!allow_overrides) {
            debug_log("[tovalin-http] ", std::string("ignored ") + name + ": this build takes no service override");
            return;
        }
        // The two origins lose their trailing slashes, so a value ending in "8080//" is stored
        // ending in "8080"; the feed is a full URL and stays as given. The string_view makes the
        // name test compare characters, not pointers.
        std::string text(value);
        while (!text.empty() && text.back() == '/' && name != std::string_view("TOVALIN_UPDATE_FEED")) text.pop_back();
        auto parsed = parse_url(text);
        if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !is_loopback_host(*parsed)) {
            debug_log("[tovalin-http] ", std::string("ignored ") + name + ": not a loopback http(s) URL");
            return;
        }
        slot = text;
    };
    apply("TOVALIN_WEB_API_ORIGIN", base.web_api);
    apply("TOVALIN_CDN_ORIGIN", base.cdn);
    apply("TOVALIN_UPDATE_FEED", base.update_feed);
    return base;
}

ServiceOrigins service_origins() {
    return apply_service_origin_overrides(ServiceOrigins::compiled_in(), build_info().overrides_allowed,
                                          [](const char* name) { return std::getenv(name); });
}

const ServiceOrigins& app_service_origins(App& app) {
    if (const auto* origins = app.try_state<ServiceOrigins>()) return *origins;
    return app.manage(std::make_unique<ServiceOrigins>(service_origins()));
}

}  // namespace tovalin
