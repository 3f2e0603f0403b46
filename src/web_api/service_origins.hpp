#pragma once
// Where the maker's services live: the web API origin, the content network origin and the
// update feed URL. The product's values are compiled in; code takes a ServiceOrigins value so
// tests can pass loopback origins. Only a build that allows overrides (development and test
// builds, build_info()) accepts an override from the environment (TOVALIN_WEB_API_ORIGIN, TOVALIN_CDN_ORIGIN,
// TOVALIN_UPDATE_FEED), and only when it names a loopback host (the stand-in).
#include <functional>
#include <string>
#include <string_view>

namespace tovalin {

struct ServiceOrigins {
    std::string web_api;      // e.g. "https://tovalin.app" (no trailing slash)
    std::string cdn;          // e.g. "https://cdn.tovalin.app"
    std::string update_feed;  // the full URL of latest.json

    static ServiceOrigins compiled_in();

    // The origin without a trailing "/", then the path ("/api/desktop/credits").
    std::string api_url(std::string_view path) const { return joined(web_api, path); }
    std::string cdn_url(std::string_view path) const { return joined(cdn, path); }

    bool operator==(const ServiceOrigins&) const = default;

private:
    static std::string joined(std::string_view origin, std::string_view path) {
        while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
        return std::string(origin).append(path);
    }
};

using EnvLookup = std::function<const char*(const char*)>;

// `base` with each override applied when `allow_overrides` is set and the value's host is a
// loopback host; other values are ignored (with a debug line).
ServiceOrigins apply_service_origin_overrides(ServiceOrigins base, bool allow_overrides, const EnvLookup& env);

// The origins of this build: compiled in, with the development overrides in a development build.
ServiceOrigins service_origins();

class App;
// The origins the application talks to: the ones registered as its state (a test registers
// loopback origins first), else service_origins(), registered on first use.
const ServiceOrigins& app_service_origins(App& app);

}  // namespace tovalin
