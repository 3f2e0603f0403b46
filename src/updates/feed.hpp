#pragma once
// The update feed: one GET of latest.json per check, read twice — leniently for the minimum
// supported version (any fault means "none"), then strictly for the offer of a newer version
// for linux-x86_64 — and the check that publishes the outcome and presents a required update.
#include <asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>

#include "core/http/client.hpp"
#include "core/result.hpp"
#include "updates/state.hpp"
#include "web_api/service_origins.hpp"

namespace tovalin {

class App;

inline constexpr std::string_view kNoSigningKeyText = "This build has no update signing key.";
inline constexpr std::string_view kUnsupportedVersionText =
    "This Tovalin version is no longer supported. Install the latest release.";
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

// Where updates come from, registered at set-up; tests register their own first.
struct UpdateConfig {
    std::string feed_url;
    std::string pubkey;  // Base64 of the minisign public-key file; empty: no key in this build
    // The client of a purpose for a URL (tests trust their own CA here).
    std::function<HttpClient(HttpPurpose, std::string_view)> client_for = http_client_for;
};

// The build's feed and key; when `allow_overrides` is set, TOVALIN_UPDATE_PUBKEY and a loopback
// TOVALIN_UPDATE_FEED from `env` replace them.
UpdateConfig compiled_update_config(const App& app, bool allow_overrides, const EnvLookup& env);
// The same with this executable's build info and the process environment.
UpdateConfig compiled_update_config(const App& app);
const UpdateConfig& update_config(const App& app);

struct UpdateOffer {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> published_at;  // already in the state's text form
    std::string url;
    std::string signature;  // Base64 of the .minisig text, as the feed gives it
};

// One reading of the feed: the reply (any status) or the failure to get one.
struct FeedReply {
    std::optional<HttpResponse> response;
    std::string failure;
};

// "2025-01-15T21:05:07.25+08:00" -> "2025-01-15 21:05:07.25 +08:00:00".
Result<std::string> format_published_at(std::string_view rfc3339);

// The minimum supported version as the feed gives it; nullopt for a missing, null or unreadable one.
std::optional<std::string> read_minimum_supported_version(const FeedReply& feed);
// Fills the state's minimum and required flag (setting the gate when required); fails only
// when the versions cannot be compared.
Result<bool> apply_manifest_extras(const App& app, const FeedReply& feed, AppUpdateState& state);
// The offer of a version newer than `current`, none, or the failure text.
Result<std::optional<UpdateOffer>> read_update_offer(const FeedReply& feed, std::string_view current,
                                                     std::string_view pubkey);

asio::awaitable<FeedReply> fetch_update_feed(App& app);
void fill_offer(AppUpdateState& state, const UpdateOffer& offer);

// The whole check: the reply is the working state or the failure text.
asio::awaitable<Result<AppUpdateState>> check_for_app_update(App& app, bool interactive);

}  // namespace tovalin
