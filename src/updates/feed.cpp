/*
 * Checks the update feed and publishes the outcome as the application's update state. A check
 * claims the in-progress flag, publishes "checking", fetches the feed and reads that one reply
 * twice, first for the minimum supported version and then for an offer. The first reading decides
 * whether an update is required, which in turn decides how the second one's outcome is reported.
 * The install runs the same fetch and both readings again, so it acts on a fresh offer and not on
 * the one a check published.
 */
#include "updates/feed.hpp"

#include <algorithm>
#include <cstdlib>

#include "app/app.hpp"
#include "app/config.hpp"
#include "core/build_info.hpp"
#include "core/http/client.hpp"
#include "core/json_read.hpp"
#include "core/runtime.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "updates/version.hpp"
#include "web_api/service_origins.hpp"
#include "window/control_panel_navigation.hpp"

namespace tovalin {

namespace {

// The length test comes first, so a range running past the end gives false and is not read.
bool digits(std::string_view s, std::size_t pos, std::size_t n) {
    if (pos + n > s.size()) return false;
    for (std::size_t i = pos; i < pos + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Tests nothing itself: the range must have passed `digits` first. The callers read at most four
// digits, so the int cannot overflow.
int number_at(std::string_view s, std::size_t pos, std::size_t n) {
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

// 2024 and 2000 are leap years, 1900 is not.
bool leap_year(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

std::string status_text(std::uint16_t status) {
    auto phrase = http_reason_phrase(status);
    return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

}  // namespace

UpdateConfig compiled_update_config(const App& app, bool allow_overrides, const EnvLookup& env) {
    UpdateConfig config;
    const auto& updater = app.context().updater;
    // Only the first endpoint is used; with none configured the URL is empty.
    config.feed_url = updater.endpoints.empty() ? std::string() : updater.endpoints.front();
    config.pubkey = updater.pubkey;
    // Returning here means `env` is not consulted at all in a build that forbids overrides.
    if (!allow_overrides) return config;
    // Development and test builds may point at the stand-in's feed (loopback only) and its test key.
    config.feed_url = apply_service_origin_overrides(ServiceOrigins{"", "", config.feed_url}, true, env).update_feed;
    // A variable that is set but empty leaves the compiled key in force.
    if (const char* key = env("TOVALIN_UPDATE_PUBKEY"); key && *key) config.pubkey = key;
    return config;
}

UpdateConfig compiled_update_config(const App& app) {
    return compiled_update_config(app, build_info().overrides_allowed,
                                  [](const char* name) { return std::getenv(name); });
}

const UpdateConfig& update_config(const App& app) {
    return app.state<UpdateConfig>();
}

// Reads the date and time from fixed columns, then an optional fraction, then an offset that must
// end the text. The values are range-checked but not converted to another time zone.
Result<std::string> format_published_at(std::string_view t) {
    auto bad = [&] { return fail("invalid RFC 3339 date-time '{}'", t); };
    // The shortest accepted form, "2025-01-15T21:05:07Z", has 20 characters. Testing the size
    // first also covers the direct indexing up to t[16] below.
    if (t.size() < 20 || !digits(t, 0, 4) || t[4] != '-' || !digits(t, 5, 2) || t[7] != '-' || !digits(t, 8, 2))
        return bad();
    if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return bad();
    if (!digits(t, 11, 2) || t[13] != ':' || !digits(t, 14, 2) || t[16] != ':' || !digits(t, 17, 2)) return bad();
    int year = number_at(t, 0, 4), month = number_at(t, 5, 2), day = number_at(t, 8, 2);
    int hour = number_at(t, 11, 2), minute = number_at(t, 14, 2), second = number_at(t, 17, 2);
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Must come before the table lookup, which indexes by month - 1.
    if (month < 1 || month > 12) return bad();
    // February 2024 gets 28 + 1 = 29 days; 2025-02-29 is refused.
    int month_days = kDays[month - 1] + (month == 2 && leap_year(year) ? 1 : 0);
    // A leap second, written as second 60, is refused too.
    if (day < 1 || day > month_days || hour > 23 || minute > 59 || second > 59) return bad();
    std::size_t pos = 19;
    // The default "0" gives the output a fraction even when the input has none. Trailing zeros go
    // but one digit stays: ".250" becomes "25" and ".000" becomes "0".
    std::string fraction = "0";
    if (pos < t.size() && t[pos] == '.') {
        std::size_t start = ++pos;
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') ++pos;
        std::size_t n = pos - start;
        if (n == 0 || n > 9) return bad();
        fraction = std::string(t.substr(start, n));
        while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
    }
    char sign = '+';
    int off_h = 0, off_m = 0;
    // "Z" needs no work, as the defaults already say +00:00. Both branches require the offset to
    // end the text, so anything trailing it is refused.
    if (pos + 1 == t.size() && (t[pos] == 'Z' || t[pos] == 'z')) {
    } else if (pos + 6 == t.size() && (t[pos] == '+' || t[pos] == '-') && digits(t, pos + 1, 2) && t[pos + 3] == ':' &&
               digits(t, pos + 4, 2)) {
        off_h = number_at(t, pos + 1, 2);
        off_m = number_at(t, pos + 4, 2);
        if (off_h > 23 || off_m > 59) return bad();
        // "-00:00" keeps the plus sign, so a zero offset has a single text form.
        if (t[pos] == '-' && (off_h || off_m)) sign = '-';
    } else {
        return bad();
    }
    // The hour is not padded, unlike the other parts: "2025-01-15T09:05:07Z" becomes "2025-01-15
    // 9:05:07.0 +00:00:00".
    return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:00", year, month, day, hour, minute, second,
                       fraction, sign, off_h, off_m);
}

std::optional<std::string> read_minimum_supported_version(const FeedReply& feed) {
    if (!feed.response || !is_success(feed.response->status)) return std::nullopt;
    // A key repeated elsewhere in the feed does not hide the minimum; a repeated minimum does.
    std::vector<std::string> repeated;
    auto value = parse_json_strict(
        feed.response->body, JsonParseOptions{.reject_duplicate_keys = false, .repeated_top_level_keys = &repeated});
    if (!value || !value->is_object()) return std::nullopt;
    if (std::find(repeated.begin(), repeated.end(), "minimumSupportedVersion") != repeated.end()) return std::nullopt;
    auto record = JsonRecord::open(*value, "UpdateManifestExtras", {"minimumSupportedVersion"});
    if (!record) return std::nullopt;
    auto minimum = record->optional("minimumSupportedVersion", json_read_string);
    if (!minimum) return std::nullopt;
    // The value is itself optional, so a successful reading can still mean that no minimum is
    // given.
    return *minimum;
}

Result<bool> apply_manifest_extras(const App& app, const FeedReply& feed, AppUpdateState& state) {
    // Both fields are overwritten before any early return, so nothing from an earlier feed
    // survives in `state`.
    state.minimum_supported_version = read_minimum_supported_version(feed);
    state.update_required = false;
    if (!state.minimum_supported_version) return false;
    auto trimmed = trim_unicode_whitespace(*state.minimum_supported_version);
    // A blank minimum counts as none, although the state keeps its raw text.
    if (trimmed.empty()) return false;
    auto below = TRY(is_version_below_minimum(state.current_version, trimmed));
    state.update_required = below;
    // The shared flag is only set here, not cleared: a later feed without a minimum leaves it as
    // it was.
    if (below) app_updater(app).update_required.store(true);
    return below;
}

// An error means the feed could not be used, an empty optional that nothing newer is offered. The
// checks run from the key through the reply to the fields, and the first one to fail supplies the
// text.
Result<std::optional<UpdateOffer>> read_update_offer(const FeedReply& feed, std::string_view current,
                                                     std::string_view pubkey) {
    if (pubkey.empty()) return fail(kNoSigningKeyText);
    if (!feed.response) return fail("Update feed request failed: {}", feed.failure);
    const auto& response = *feed.response;
    if (!is_success(response.status))
        return fail("Update feed request failed with status: {}", status_text(response.status));
    auto invalid = [](std::string detail) { return fail("Invalid update feed: {}", detail); };
    auto value = parse_json_strict(response.body);
    if (!value) return invalid(json_error_text(value.error()));
    auto record = JsonRecord::open(*value, "UpdateFeed", {"version", "notes", "pub_date", "platforms"});
    if (!record) return invalid(json_error_text(record.error()));
    auto version = record->required("version", json_read_string);
    if (!version) return invalid("version: " + json_error_text(version.error()));
    // The version names the cached package files, so it must be a plain semantic version.
    auto offered = parse_semver(*version);
    if (!offered) return invalid(fmt::format("version '{}' is not a semantic version: {}", *version, offered.error()));
    auto running = parse_semver(trim_unicode_whitespace(current));
    if (!running) return fail("Invalid semver '{}': {}", current, running.error());
    auto notes = record->optional("notes", json_read_string);
    if (!notes) return invalid("notes: " + json_error_text(notes.error()));
    auto date = record->optional("pub_date", json_read_string);
    if (!date) return invalid("pub_date: " + json_error_text(date.error()));
    std::optional<std::string> published_at;
    if (*date) {
        auto formatted = format_published_at(**date);
        if (!formatted) return invalid(formatted.error());
        published_at = *formatted;
    }
    // A wrongly typed `platforms` is refused even when the version is not newer; a missing or null
    // one matters only once there is something to offer.
    const Json* platforms = record->find("platforms");
    if (platforms && !platforms->is_null() && !platforms->is_object())
        return invalid("platforms: " + json_error_text(json_invalid_type(*platforms, "a map")));
    // Equal and older versions give no offer, so a feed cannot cause a downgrade. Running 1.5.0
    // against a feed at 1.5.0 ends here, even if the feed has no package for this platform.
    if (compare_semver(*offered, *running) <= 0) return std::optional<UpdateOffer>{};

    const Json* entry = platforms && platforms->is_object() && platforms->contains(kUpdatePlatform)
                            ? &(*platforms)[std::string(kUpdatePlatform)]
                            : nullptr;
    if (!entry) return fail("The update feed offers version {} but no package for {}.", *version, kUpdatePlatform);
    auto package = JsonRecord::open(*entry, "PlatformPackage", {"url", "signature"});
    if (!package) return invalid(json_error_text(package.error()));
    auto url = package->required("url", json_read_string);
    if (!url) return invalid("url: " + json_error_text(url.error()));
    auto signature = package->required("signature", json_read_string);
    if (!signature) return invalid("signature: " + json_error_text(signature.error()));
    // The URL and signature are passed on as text; `download_package` checks the scheme and
    // decodes the signature.
    return std::optional<UpdateOffer>{UpdateOffer{*version, *notes, published_at, *url, *signature}};
}

asio::awaitable<FeedReply> fetch_update_feed(App& app) {
    const auto& config = update_config(app);
    auto client = config.client_for(HttpPurpose::update_manifest, config.feed_url);
    auto request = request_from_url(client, "GET", config.feed_url);
    auto result = co_await request.send_async(app.runtime());
    // A failed request is returned as data, not as an error, because the two readings treat it
    // differently: no minimum for one, a failure text for the other.
    if (!result) co_return FeedReply{std::nullopt, result.error().message};
    co_return FeedReply{std::move(*result), {}};
}

// Absent notes or dates overwrite too, so those of an earlier offer do not linger.
void fill_offer(AppUpdateState& state, const UpdateOffer& offer) {
    state.version = offer.version;
    state.release_notes = offer.notes;
    state.published_at = offer.published_at;
}

asio::awaitable<Result<AppUpdateState>> check_for_app_update(App& app, bool interactive) {
    auto& updater = app_updater(app);
    // During an install the current state is returned untouched, so a check does not replace the
    // published download progress with "checking".
    if (updater.operation_in_progress.load()) co_return app_update_state_snapshot(app);
    bool expected = false;
    // The exchange lets one check through; a concurrent caller gets the present state as a
    // success. The guard is made only after winning, so a losing call does not act on a flag it
    // does not own.
    if (!updater.check_in_progress.compare_exchange_strong(expected, true)) co_return app_update_state_snapshot(app);
    FlagGuard guard(updater.check_in_progress);

    AppUpdateState state = idle_app_update_state(app);
    state.status = "checking";
    publish_app_update_state(app, state);

    auto feed = co_await fetch_update_feed(app);
    auto required = apply_manifest_extras(app, feed, state);
    if (!required) {
        // The pages would otherwise be left looking at "checking" with nothing running.
        state.status = "error";
        state.error = required.error();
        publish_app_update_state(app, state);
        co_return fail(required.error());
    }

    // Posted to the shell, not run inline; whether the window opens does not affect the check's
    // reply.
    auto present = [&app] { app.shell().post([&app] { (void)reopen_control_panel_window(app); }); };
    auto offer = read_update_offer(feed, state.current_version, update_config(app).pubkey);
    if (!offer) {
        // A required update shows its error even after a background check, since the running
        // version may no longer be used.
        if (*required || interactive) {
            state.status = "error";
            state.error = offer.error();
        } else {
            state.status = "idle";
        }
        publish_app_update_state(app, state);
        // Here the error travels inside a successful reply; in the other case the caller gets a
        // failure.
        if (*required) {
            present();
            co_return state;
        }
        co_return fail(offer.error());
    }
    // No newer version is not good news when one is required: with 1.5.0 running, a minimum of
    // 2.0.0 and a feed still at 1.5.0, the state is "error", not "upToDate".
    if (!*offer) {
        if (*required) {
            state.status = "error";
            state.error = std::string(kUnsupportedVersionText);
        } else {
            state.status = "upToDate";
        }
    } else {
        state.status = "available";
        fill_offer(state, **offer);
    }
    // Published before the window is requested, so the outcome is already in place when it opens.
    publish_app_update_state(app, state);
    if (*required) present();
    co_return state;
}

}  // namespace tovalin
