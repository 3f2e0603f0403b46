#pragma once
// The crash-report client: on only when a DSN is given (SENTRY_DSN); sends event envelopes
// to the Sentry service from a background thread.
#include <optional>
#include <string>
#include <string_view>

namespace tovalin {

struct SentryDsn {
    std::string scheme;
    std::string public_key;
    std::string host;  // with port when given
    std::string path;  // prefix before the project id, may be empty
    std::string project_id;
    std::string envelope_url() const;
};

std::optional<SentryDsn> parse_sentry_dsn(std::string_view dsn);

// Turns crash reporting on for a set, non-blank, valid DSN (release "tovalin-desktop@<version>",
// environment "production"); anything else leaves it off. Returns whether it is on.
bool start_crash_reporting(const char* dsn_env);

}  // namespace tovalin
