/*
 * Turns a panic message into a Sentry envelope and posts it over HTTP from a background thread.
 * The DSN is split into parts that later form the request URL and the auth header. Capturing
 * builds the envelope on the calling thread and only queues it; one worker sends the queue in
 * order, without holding the lock. Flushing waits until the queue is empty and nothing is being
 * sent. One process-wide reporter sits behind an atomic pointer, and reporting a panic does
 * nothing until it is set.
 */
#include "core/crash_report.hpp"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "core/build_info.hpp"
#include "core/http/client.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"

namespace tovalin {
namespace {

std::string_view trim_ascii(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Each half is zero-padded to 16 hex digits, so the id is 32 characters long whatever the
// generator returns.
std::string random_event_id() {
    std::random_device rd;
    std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
    return fmt::format("{:016x}{:016x}", gen(), gen());
}

std::string rfc3339_now() {
    auto ms = now_ms();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
}

}  // namespace

std::string SentryDsn::envelope_url() const {
    return scheme + "://" + host + path + "/api/" + project_id + "/envelope/";
}

std::string SentryDsn::to_string() const {
    return scheme + "://" + public_key + "@" + host + path + "/" + project_id;
}

std::optional<SentryDsn> parse_sentry_dsn(std::string_view dsn) {
    SentryDsn out;
    auto sep = dsn.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    out.scheme = std::string(dsn.substr(0, sep));
    if (out.scheme != "http" && out.scheme != "https") return std::nullopt;
    std::string_view rest = dsn.substr(sep + 3);
    auto at = rest.find('@');
    auto slash = rest.find('/');
    if (at == std::string_view::npos || slash == std::string_view::npos || at > slash) return std::nullopt;
    std::string_view key = rest.substr(0, at);
    key = key.substr(0, key.find(':'));  // a legacy secret is ignored
    if (key.empty()) return std::nullopt;
    out.public_key = std::string(key);
    std::string_view host = rest.substr(at + 1, slash - at - 1);
    if (host.empty()) return std::nullopt;
    // A host ending in "]" is a bracketed IPv6 address without a port, whose last colon belongs to
    // the address. The length and digit tests come before std::stoi so that it cannot throw, and
    // colon == 0 rejects a port with no host name.
    if (auto colon = host.rfind(':'); colon != std::string_view::npos && host.back() != ']') {
        std::string_view port = host.substr(colon + 1);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
            std::stoi(std::string(port)) > 65535 || colon == 0)
            return std::nullopt;
    }
    out.host = std::string(host);
    std::string_view path = rest.substr(slash);  // "/…/{project_id}"
    if (path.find_first_of("?# \t") != std::string_view::npos) return std::nullopt;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // The trimming above keeps at least the leading slash, so one is found here. A bare "/" leaves
    // an empty project and is refused; "/42" gives an empty path.
    auto last = path.rfind('/');
    std::string_view project = path.substr(last + 1);
    if (project.empty()) return std::nullopt;
    out.project_id = std::string(project);
    out.path = std::string(path.substr(0, last));
    return out;
}

std::optional<SentryDsn> sentry_dsn_from_env(const char* value) {
    if (!value) return std::nullopt;
    // A value that is not valid UTF-8 leaves reporting off.
    if (utf8_lossy(value) != value) return std::nullopt;
    std::string_view trimmed = trim_ascii(value);
    if (trimmed.empty()) return std::nullopt;
    return parse_sentry_dsn(trimmed);
}

CrashReporterOptions CrashReporterOptions::defaults() {
    return CrashReporterOptions{std::string("tovalin-desktop@") + std::string(build_info().version), "production", 0.1};
}

// The mutex guards queue, in_flight and stopping. The dsn, options and client are set before the
// thread starts, so the worker reads them without the lock. The one condition variable serves both
// the worker waiting for work and callers waiting in flush, hence notify_all throughout.
struct CrashReporter::Impl {
    SentryDsn dsn;
    CrashReporterOptions options;
    std::optional<HttpClient> client;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> queue;
    bool in_flight = false;
    bool stopping = false;
    std::thread thread;

    void run() {
        std::unique_lock lock(mutex);
        while (true) {
            changed.wait(lock, [&] { return stopping || !queue.empty(); });
            // Waking with an empty queue means stopping is set. Envelopes still queued at a stop
            // would be sent first, which is why the destructor clears them.
            if (queue.empty()) return;
            std::string envelope = std::move(queue.front());
            queue.pop_front();
            // Set under the same lock as the pop, so flush cannot see an empty queue and take the
            // envelope now being sent for finished.
            in_flight = true;
            lock.unlock();
            send(envelope);
            lock.lock();
            in_flight = false;
            changed.notify_all();
        }
    }

    void send(const std::string& envelope) {
        // Without a client, envelopes are still taken off the queue and dropped, so flush
        // completes as usual.
        if (!client) return;
        // Failures are dropped: a crash report must never disturb the program.
        (void)request_from_url(*client, "POST", dsn.envelope_url())
            .header("X-Sentry-Auth", auth_header())
            .header("Content-Type", "application/x-sentry-envelope")
            .body(envelope)
            .send();
    }

    std::string auth_header() const {
        return fmt::format("Sentry sentry_version=7, sentry_client=tovalin-desktop/{}, sentry_key={}",
                           build_info().version, dsn.public_key);
    }
};

CrashReporter::CrashReporter(SentryDsn dsn, CrashReporterOptions options) : m_impl(std::make_unique<Impl>()) {
    m_impl->dsn = std::move(dsn);
    m_impl->options = std::move(options);
    HttpClientConfig config;
    config.label = "crash report client";
    config.use_proxy = http_route_for(m_impl->dsn.envelope_url()) == HttpRoute::default_proxy;
    config.timeouts = {std::chrono::seconds(10), std::chrono::seconds(5)};
    config.redirects = RedirectRule::never;
    config.max_body_bytes = 64 << 10;
    if (auto client = build_http_client(config)) m_impl->client = std::move(*client);
    // Started last, once everything the worker reads is in place. The raw pointer stays valid
    // because the destructor joins the thread before Impl is freed.
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->run(); });
}

// Gives queued reports up to two seconds, then drops those not yet started. The join still waits
// for a request already under way, so destruction can take longer than the flush limit.
CrashReporter::~CrashReporter() {
    flush(std::chrono::seconds(2));
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
        m_impl->queue.clear();
        m_impl->changed.notify_all();
    }
    if (m_impl->thread.joinable()) m_impl->thread.join();
}

const SentryDsn& CrashReporter::dsn() const {
    return m_impl->dsn;
}
const CrashReporterOptions& CrashReporter::options() const {
    return m_impl->options;
}
std::string CrashReporter::auth_header() const {
    return m_impl->auth_header();
}

// Returns without waiting for the network; a caller about to end the process has to flush
// afterwards.
void CrashReporter::capture_panic(std::string_view message, std::string_view location) {
    std::string event_id = random_event_id();
    Json event = {
        {"event_id", event_id},
        {"timestamp", static_cast<double>(now_ms()) / 1000.0},
        {"platform", "native"},
        {"level", "fatal"},
        {"release", m_impl->options.release},
        {"environment", m_impl->options.environment},
        {"exception",
         {{"values", Json::array({{{"type", "panic"},
                                   {"value", std::string(message)},
                                   {"mechanism", {{"type", "panic"}, {"handled", false}}}}})}}},
        {"extra", {{"location", std::string(location)}}},
        {"contexts", {{"os", {{"name", "Linux"}}}}},
        {"sdk", {{"name", "tovalin.crash-reporter"}, {"version", std::string(build_info().version)}}},
    };
    // The message may hold invalid UTF-8, on which a default dump would throw; the replace handler
    // substitutes U+FFFD instead. Indent -1 keeps the payload on one line.
    std::string payload = event.dump(-1, ' ', false, Json::error_handler_t::replace);
    Json header = {{"event_id", event_id}, {"dsn", m_impl->dsn.to_string()}, {"sent_at", rfc3339_now()}};
    // The length counts the bytes of the serialized payload, so it can only be taken after the
    // dump and after any replacement of invalid bytes.
    Json item = {{"type", "event"}, {"length", payload.size()}};
    std::string envelope = header.dump() + "\n" + item.dump() + "\n" + payload + "\n";
    std::lock_guard lock(m_impl->mutex);
    m_impl->queue.push_back(std::move(envelope));
    m_impl->changed.notify_all();
}

// True means that the queue is drained and the worker idle, not that reports arrived, since send
// discards failures. False means the timeout passed first.
bool CrashReporter::flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] { return m_impl->queue.empty() && !m_impl->in_flight; });
}

namespace {
// Lives for the rest of the process once set; never freed so a late panic can still use it.
std::atomic<CrashReporter*> g_reporter{nullptr};
}  // namespace

// The DSN is checked first, so an absent or invalid one returns false even when a reporter is
// already running. With a valid one, a running reporter is kept along with its own DSN.
bool start_crash_reporting(const char* dsn_env) {
    auto dsn = sentry_dsn_from_env(dsn_env);
    if (!dsn) return false;
    if (g_reporter.load()) return true;
    auto* reporter = new CrashReporter(std::move(*dsn), CrashReporterOptions::defaults());
    CrashReporter* expected = nullptr;
    // If two threads get here together, the first to store its pointer wins. The other deletes its
    // own reporter, whose queue is empty, so the flush in its destructor returns at once.
    if (!g_reporter.compare_exchange_strong(expected, reporter)) delete reporter;
    return true;
}

bool crash_reporting_enabled() {
    return g_reporter.load() != nullptr;
}

// Blocks the caller for up to wait while the worker sends, because the process may end right
// after. The limit also covers reports queued earlier, as flush waits for the whole queue.
void crash_report_panic(std::string_view message, std::string_view location, std::chrono::milliseconds wait) {
    CrashReporter* reporter = g_reporter.load();
    if (!reporter) return;
    reporter->capture_panic(message, location);
    reporter->flush(wait);
}

}  // namespace tovalin
