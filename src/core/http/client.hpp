#pragma once
// The routed HTTP client (libcurl). Every outgoing request names its purpose; the purpose fixes
// the time-outs and the redirect rule, the target host fixes the route: a loopback host is
// reached directly without any proxy, every other host through the system proxy (on Linux the
// standard proxy environment variables: http_proxy, https_proxy, all_proxy, no_proxy).
//
// Clients are shared: http_client_for() hands out a cheap handle to one of eight process-wide
// clients (four purposes, two routes), built on first use; all handles of one client share its
// connection pool, DNS cache and TLS sessions. TLS peer and host verification is always on.
//
// Requests are built with request_from_url() / header() / json_body() and sent with send()
// (blocking), send_streaming() (the body handed over in chunks) or send_async() (an awaitable
// that runs the blocking send on the run time's blocking pool). Reply bodies are read with a
// size cap per client, so a lying or endless server cannot exhaust memory.
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

// A test program may define this function to name the test CA that the shared clients trust
// beside the system roots (read once, when each shared client is built). The application never
// defines it, so a release build trusts the system roots alone.
extern "C" const char* tovalin_test_ca_bundle() __attribute__((weak));

namespace tovalin {

class Runtime;

enum class HttpPurpose { account_api, public_list, media_download, update_manifest };
enum class HttpRoute { loopback_direct, default_proxy };

std::string_view http_purpose_name(HttpPurpose purpose);
std::string_view http_route_name(HttpRoute route);

// ---- URLs ----

// The parts of a URL that routing needs. Hosts of the special schemes are lower-cased and IPv4
// forms normalised to dotted decimal; an IPv6 host keeps its brackets.
struct ParsedUrl {
    std::string scheme;                 // lower case
    std::string host;                   // empty when the URL has none
    std::optional<std::uint16_t> port;  // only when given and not the scheme's default
    std::string url;                    // the normalised URL text
    bool opaque_origin = false;         // file:, data:, mailto: …
};

// Trims leading and trailing white space (ASCII and Unicode) and parses; nullopt when the text
// is no URL.
std::optional<ParsedUrl> parse_url(std::string_view text);
// "localhost" (any case), 127.0.0.0/8 in dotted decimal, or the IPv6 loopback address.
bool is_loopback_host(const ParsedUrl& url);
// "scheme://host[:port]", "null" for an opaque origin. Never path, query or credentials.
std::string url_origin(const ParsedUrl& url);
// "(invalid url)" when the text does not parse, else url_origin().
std::string url_origin_text(std::string_view text);
HttpRoute http_route_for(std::string_view url);
// `reference` resolved against `base` with curl's URL parser (an absolute reference stands by
// itself), written out in full; the parser's message when either does not parse.
std::expected<std::string, std::string> resolve_url_reference(std::string_view base, std::string_view reference);

// ---- clients ----

enum class RedirectRule {
    never,              // every 3xx is handed back as the reply
    except_to_loopback  // followed (http/https only, at most 10 hops) unless the target is loopback
};

struct HttpTimeouts {
    std::chrono::milliseconds total;
    std::optional<std::chrono::milliseconds> connect;  // none: the total covers connecting
};

// The fixed time-outs of a purpose: account_api 20 s / 5 s, public_list 10 s / none,
// media_download 300 s / 10 s, update_manifest 8 s / 5 s.
HttpTimeouts http_timeouts_for(HttpPurpose purpose);
RedirectRule http_redirect_rule_for(HttpPurpose purpose);
// The cap on a reply body read through send() (and on the bytes send_streaming() delivers).
std::size_t http_body_cap_for(HttpPurpose purpose);

inline constexpr int kMaxRedirectHops = 10;

struct HttpClientConfig {
    std::string label;  // for error texts, e.g. "account loopback client"
    bool use_proxy = true;
    HttpTimeouts timeouts{std::chrono::seconds(20), std::chrono::seconds(5)};
    RedirectRule redirects = RedirectRule::never;
    std::size_t max_body_bytes = 32u << 20;
    // PEM file of an extra CA to trust beside the system roots (the stand-in's test CA). Only
    // code sets it (tests); the shared clients take it from TOVALIN_CA_BUNDLE in development
    // builds only, and in a test program from tovalin_test_ca_bundle() (above).
    std::string extra_ca_file;
    // Test hook: curl resolve entries "host:port:address" so a test can name a non-loopback
    // host that is served on the loopback interface.
    std::vector<std::string> resolve;

    static HttpClientConfig for_purpose(HttpPurpose purpose, bool use_proxy);
};

namespace detail {
struct ClientCore;
}

// A reference-counted handle; copies share one client.
class HttpClient {
public:
    const HttpClientConfig& config() const;
    bool same_client(const HttpClient& other) const { return m_core == other.m_core; }

private:
    friend class HttpRequest;
    friend std::expected<HttpClient, std::string> build_http_client(HttpClientConfig config);
    explicit HttpClient(std::shared_ptr<const detail::ClientCore> core) : m_core(std::move(core)) {}
    std::shared_ptr<const detail::ClientCore> m_core;
};

std::expected<HttpClient, std::string> build_http_client(HttpClientConfig config);
std::expected<HttpClient, std::string> build_http_client(HttpPurpose purpose, bool use_proxy);

// The shared client of (purpose, route of `url`). Never fails for bad input (an unparsable URL
// takes the proxy route); a client that cannot be built is fatal. With debug logging on it
// prints "[tovalin-http] purpose={} origin={} route={}" to standard error.
HttpClient http_client_for(HttpPurpose purpose, std::string_view url);

// ---- requests and replies ----

struct HttpHeader {
    std::string name;
    std::string value;
};
using HeaderMap = std::vector<HttpHeader>;

// Index of the first header of that name (ASCII case ignored).
std::optional<std::size_t> header_map_find(const HeaderMap& headers, std::string_view name);
const std::string* header_value(const HeaderMap& headers, std::string_view name);

struct HttpResponseHead {
    std::uint16_t status = 0;
    HeaderMap headers;
    std::string url;  // the URL that gave this reply (after followed redirects)
};

// The Content-Length of a head as a number; nothing when absent or not a plain decimal.
std::optional<std::uint64_t> announced_length(const HttpResponseHead& head);

struct HttpResponse {
    std::uint16_t status = 0;
    HeaderMap headers;
    std::string url;
    std::string body;  // raw bytes
};

struct HttpFailure {
    enum class Stage {
        send,  // nothing usable arrived: bad URL/builder error, connect, TLS, time-out before the head
        body   // the head arrived (status set) but the body could not be read to its end
    };
    Stage stage = Stage::send;
    std::uint16_t status = 0;
    std::string message;  // the client's error text
    bool timed_out = false;
};

using HttpResult = std::expected<HttpResponse, HttpFailure>;

struct HttpStreamHandlers {
    // Called once the final head arrived; return false to abort (a body-stage failure).
    std::function<bool(const HttpResponseHead&)> on_head;
    // Called for each body chunk; return false to abort.
    std::function<bool(std::string_view)> on_chunk;
};

// A request under construction. A builder that took an error keeps it, skips the later steps
// and fails with it (stage send) when sent.
class HttpRequest {
public:
    HttpRequest& header(std::string_view name, std::string_view value);
    // Compact JSON, members in ascending byte order; adds Content-Type: application/json only
    // when no Content-Type header was set.
    HttpRequest& json_body(const Json& value);
    HttpRequest& body(std::string bytes);

    const std::optional<std::string>& error() const { return m_error; }
    const std::string& url() const { return m_url; }
    const std::string& method() const { return m_method; }
    const HeaderMap& headers() const { return m_headers; }
    const std::string& body_bytes() const { return m_body; }

    HttpResult send() const;
    // The body goes to the handlers; the returned response has an empty body.
    HttpResult send_streaming(const HttpStreamHandlers& handlers) const;
    asio::awaitable<HttpResult> send_async(Runtime& runtime) const;

private:
    friend HttpRequest request_from_url(const HttpClient&, std::string_view, std::string_view);
    HttpRequest(HttpClient client, std::string method, std::string url)
        : m_client(std::move(client)), m_method(std::move(method)), m_url(std::move(url)) {}
    HttpClient m_client;
    std::string m_method;
    std::string m_url;
    HeaderMap m_headers;
    std::string m_body;
    std::optional<std::string> m_error;
};

// Starts a request; a URL that does not parse (or is not http/https) puts an error into it.
HttpRequest request_from_url(const HttpClient& client, std::string_view method, std::string_view url);

// A 2xx status.
inline bool is_success(std::uint16_t status) {
    return status >= 200 && status <= 299;
}

// The standard reason phrase of a status ("Not Found"), empty when unknown.
std::string_view http_reason_phrase(std::uint16_t status);

}  // namespace tovalin
