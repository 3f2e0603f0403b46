#pragma once
// The crash-report client: on only when a DSN is given (SENTRY_DSN); sends event envelopes
// to the Sentry service from a background thread. The panic hook hands its message over with
// crash_report_panic(), which waits a short, bounded time for the send.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovalin {

struct SentryDsn {
    std::string scheme;  // http or https
    std::string public_key;
    std::string host;  // with port when given
    std::string path;  // prefix before the project id, may be empty, no trailing slash
    std::string project_id;
    std::string envelope_url() const;
    // "{scheme}://{public_key}@{host}{path}/{project_id}"
    std::string to_string() const;
};

// "{scheme}://{public_key}[:secret]@{host}[:port]/{path}{project_id}"; nullopt when invalid.
std::optional<SentryDsn> parse_sentry_dsn(std::string_view dsn);
// The DSN of the environment value: nullopt when unset, blank after trimming, or invalid.
std::optional<SentryDsn> sentry_dsn_from_env(const char* value);

struct CrashReporterOptions {
    std::string release;              // "tovalin-desktop@<version>"
    std::string environment;          // "production"
    double traces_sample_rate = 0.1;  // kept for the record; no traces are sent
    static CrashReporterOptions defaults();
};

// One client: a queue of envelopes and the flusher thread that posts them to the DSN's
// envelope endpoint with the "X-Sentry-Auth" header.
class CrashReporter {
public:
    CrashReporter(SentryDsn dsn, CrashReporterOptions options);
    ~CrashReporter();  // sends what is queued (bounded), then stops the thread
    CrashReporter(const CrashReporter&) = delete;
    CrashReporter& operator=(const CrashReporter&) = delete;

    const SentryDsn& dsn() const;
    const CrashReporterOptions& options() const;
    // Queues a fatal event for a panic message.
    void capture_panic(std::string_view message, std::string_view location);
    // Waits until the queue is empty or `timeout` passed; true when everything was sent.
    bool flush(std::chrono::milliseconds timeout);

    // "Sentry sentry_version=7, sentry_client=…, sentry_key={public_key}"
    std::string auth_header() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Turns crash reporting on for a set, non-blank, valid DSN (release "tovalin-desktop@<version>",
// environment "production"); anything else leaves it off. Returns whether it is on. The client
// lives until the process ends.
bool start_crash_reporting(const char* dsn_env);
bool crash_reporting_enabled();

// For the panic hook: queues the panic as an event and waits at most `wait` for it to be sent.
// Nothing happens while crash reporting is off.
void crash_report_panic(std::string_view message, std::string_view location,
                        std::chrono::milliseconds wait = std::chrono::milliseconds(2000));

}  // namespace tovalin
