/*
 * Sends HTTP requests through libcurl. http_client_for picks one of eight process-wide clients by
 * purpose and by whether the URL's host is loopback. A request built on a client goes to
 * run_request, which performs each redirect hop as its own transfer under one deadline.
 * perform_hop sets up a curl handle whose callbacks fill a Hop: it gathers the reply head, decides
 * on redirects and enforces the body cap. Hops of one client share connections, DNS entries and
 * TLS sessions under the core's mutexes. Errors made while building a request are stored in it and
 * surface on sending.
 */
#include "core/http/client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <mutex>

#include "core/build_info.hpp"
#include "core/fs.hpp"
#include "core/json_read.hpp"
#include "core/log.hpp"
#include "core/panic.hpp"
#include "core/runtime.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"

namespace tovalin {

namespace detail {

// One client: its options and the share handle that pools connections, DNS entries and TLS
// sessions between all requests sent through it.
struct ClientCore {
    HttpClientConfig config;
    CURLSH* share = nullptr;
    std::string ca_blob;  // system roots + the extra CA, when one is configured
    // curl does no locking of its own on a share handle. It calls share_lock and share_unlock with
    // the kind of data, which is the index here.
    mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    // The destructor body runs before the members are destroyed, so the mutexes still exist if the
    // cleanup calls the lock callbacks.
    ~ClientCore() {
        if (share) curl_share_cleanup(share);
    }
};

}  // namespace detail

namespace {

// Threads may arrive here together; call_once lets one initialise curl and makes the others wait
// until that is done.
void ensure_curl_global() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// parse_url uses this to drop a port that the scheme implies, so that https with port 443 and
// https without a port have the same origin.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// Owns one URL handle and frees it at the end of the scope, so an object must not be copied.
struct CurlUrl {
    CURLU* h = curl_url();
    ~CurlUrl() { curl_url_cleanup(h); }
    std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
        char* out = nullptr;
        // A part that the URL does not have, such as an absent port, is reported by curl as an
        // error and becomes nullopt.
        if (curl_url_get(h, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
        std::string s(out);
        curl_free(out);
        return s;
    }
};

bool is_dotted_decimal_ipv4(std::string_view s, int& first_octet) {
    int parts = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        std::size_t len = i - start;
        if (len == 0 || len > 3 || (len > 1 && s[start] == '0')) return false;
        // At most three digits get this far, so stoi cannot overflow or throw.
        int v = std::stoi(std::string(s.substr(start, len)));
        if (v > 255) return false;
        if (parts == 0) first_octet = v;
        ++parts;
        if (i == s.size()) break;
        if (s[i] != '.' || parts == 4) return false;
        ++i;
    }
    return parts == 4;
}

// The buffer holds curl's detailed text for this transfer, but curl may leave it empty; the
// general text for the code then stands in.
std::string curl_error_text(CURLcode rc, const char* errbuf) {
    if (errbuf && errbuf[0]) return errbuf;
    return curl_easy_strerror(rc);
}

bool valid_header_name(std::string_view name) {
    if (name.empty()) return false;
    static constexpr std::string_view kTokenExtra = "!#$%&'*+-.^_`|~";
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || kTokenExtra.find(c) != std::string_view::npos;
    });
}

// Control characters other than tab are refused. A carriage return or line feed inside a value
// would otherwise end the header line and begin another one. Bytes from 0x80 up pass.
bool valid_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != 0x09) || b == 0x7F;
    });
}

std::string trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // curl hands over header lines with their line ending still attached, so it is stripped along
    // with the blanks.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return std::string(s);
}

// Resolves a Location value against the URL that answered.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
    CurlUrl u;
    if (curl_url_set(u.h, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    // Setting a second URL on a handle that already holds one makes curl resolve it as a
    // reference: base path "/a/b" with "c" gives "/a/c", while an absolute location replaces the
    // base.
    if (curl_url_set(u.h, CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
    return u.get(CURLUPART_URL);
}

// Other 3xx codes, such as 304, are final replies and go to the caller.
bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One transfer without redirects. When `streaming` is set the final head goes to on_head and
// the body to on_chunk; otherwise the body is collected.
struct Hop {
    const detail::ClientCore* core = nullptr;
    const HttpStreamHandlers* streaming = nullptr;
    std::string url;
    // Redirects already followed before this transfer; 0 for the first one.
    int hops_done = 0;

    // filled while the transfer runs
    HttpResponseHead head;
    // Set at the blank line ending a head with status 200 or above. perform_hop uses it to tell a
    // failure in the body from one before the reply.
    bool head_done = false;
    bool follow = false;  // this reply is a redirect that will be followed
    bool too_many_redirects = false;
    std::string next_url;
    std::string body;
    std::size_t received = 0;
    // This flag and `aborted` are set just before a callback stops the transfer, because curl
    // itself then reports only a write error.
    bool cap_exceeded = false;
    bool aborted = false;
    bool head_only = false;  // a HEAD request: the length names a body that never comes

    // A reply whose declared length is past the cap is refused before any of its body is read;
    // one within it gets its whole buffer at once, so the body is never copied while it grows.
    bool accept_declared_length() {
        if (head_only || head.status == 204 || head.status == 304) return true;
        const std::string* declared = header_value(head.headers, "content-length");
        if (!declared) return true;
        std::uint64_t length = 0;
        auto [end, ec] = std::from_chars(declared->data(), declared->data() + declared->size(), length);
        // A length that is not one plain number is not an error here; on_body still counts the
        // bytes against the cap.
        if (ec != std::errc() || end != declared->data() + declared->size()) return true;
        if (length > core->config.max_body_bytes) {
            cap_exceeded = true;
            return false;
        }
        // A streamed body is passed on piece by piece and needs no buffer.
        if (!streaming) body.reserve(static_cast<std::size_t>(length));
        return true;
    }

    // Without a declared length the buffer doubles while small; past 1 MiB it takes one large
    // step (32 MiB, within the cap), whose pages count only as they are written, rather than
    // leaving every smaller buffer it outgrew behind in the heap. Never past the cap.
    void append_body(const char* data, std::size_t len) {
        constexpr std::size_t kSmallBody = 1u << 20;
        constexpr std::size_t kLargeStep = 32u << 20;
        // With 1 MiB held in a full buffer and 16 KiB arriving, need passes kSmallBody and the
        // capacity goes to 32 MiB, or to the cap if that is lower. A full 32 MiB buffer under a
        // larger cap doubles to 64 MiB. on_body has already checked that need is within the cap,
        // so the min() cannot cut below need.
        std::size_t need = body.size() + len;
        if (need > body.capacity()) {
            std::size_t grown = std::max(body.capacity() * 2, need > kSmallBody ? kLargeStep : need);
            body.reserve(std::min(core->config.max_body_bytes, std::max(grown, need)));
        }
        body.append(data, len);
    }

    // Each early return leaves `follow` false, and the 3xx reply then goes to the caller as an
    // ordinary response. That happens when the rule forbids redirects, Location is missing or
    // unusable, the scheme is not http or https, or the target is loopback.
    void decide_redirect() {
        if (core->config.redirects != RedirectRule::except_to_loopback || !is_redirect_status(head.status)) return;
        const std::string* location = header_value(head.headers, "location");
        if (!location) return;
        auto target = resolve_location(url, *location);
        if (!target) return;
        auto parsed = parse_url(*target);
        if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return;
        // A reply from elsewhere must not steer the request to a service on this machine.
        if (is_loopback_host(*parsed)) return;
        // With a limit of N, the first N redirects are followed and the next one fails the request
        // instead of returning its reply.
        if (hops_done >= kMaxRedirectHops) {
            too_many_redirects = true;
            return;
        }
        follow = true;
        next_url = *target;
    }

    // curl calls this once for each header line, including the status line and the closing blank
    // line. Any return value other than the line's length makes curl stop the transfer.
    static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
        auto* self = static_cast<Hop*>(user);
        std::size_t len = size * n;
        std::string_view line(data, len);
        if (line.starts_with("HTTP/")) {
            // An interim 1xx reply may come before the final one, so each status line starts the
            // head afresh.
            self->head.headers.clear();
            auto sp = line.find(' ');
            self->head.status = 0;
            if (sp != std::string_view::npos) {
                int code = 0;
                // Reads up to three digits after the first space: "HTTP/2 404" builds 4, 40, 404.
                // A line without digits there leaves the status at 0.
                for (std::size_t i = sp + 1; i < line.size() && i < sp + 4; ++i) {
                    if (line[i] < '0' || line[i] > '9') break;
                    code = code * 10 + (line[i] - '0');
                }
                self->head.status = static_cast<std::uint16_t>(code);
            }
            return len;
        }
        if (line == "\r\n" || line == "\n") {
            // The order counts. The redirect is decided first, because a followed reply is neither
            // measured nor shown to the receiver. The declared length comes next, so on_head does
            // not see a reply that is about to be refused. A 1xx head is skipped and the final one
            // awaited.
            if (self->head.status >= 200 && !self->head_done) {
                self->head_done = true;
                self->head.url = self->url;
                self->decide_redirect();
                if (self->too_many_redirects) return 0;
                if (!self->follow && !self->accept_declared_length()) return 0;
                if (!self->follow && self->streaming && self->streaming->on_head &&
                    !self->streaming->on_head(self->head)) {
                    self->aborted = true;
                    return 0;
                }
            }
            return len;
        }
        auto colon = line.find(':');
        // A line without a colon, or with nothing before it, is ignored rather than failing the
        // transfer.
        if (colon != std::string_view::npos && colon > 0)
            self->head.headers.push_back({std::string(line.substr(0, colon)), trim_ows(line.substr(colon + 1))});
        return len;
    }

    // As with on_header, returning anything but `len` stops the transfer.
    static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
        auto* self = static_cast<Hop*>(user);
        std::size_t len = size * n;
        if (self->follow) return len;  // a redirect's own body is dropped
        // Checked before the chunk is passed on, so neither the buffer nor the receiver gets more
        // than the cap. A body of exactly the cap is accepted.
        if (self->received + len > self->core->config.max_body_bytes) {
            self->cap_exceeded = true;
            return 0;
        }
        self->received += len;
        if (self->streaming) {
            if (self->streaming->on_chunk && !self->streaming->on_chunk(std::string_view(data, len))) {
                self->aborted = true;
                return 0;
            }
        } else {
            self->append_body(data, len);
        }
        return len;
    }
};

// curl keeps only a pointer to the header list, so the list has to live until the transfer is over
// and is freed here with the handle. The connection stays in the client's share for later
// requests.
struct EasyHandle {
    CURL* h = curl_easy_init();
    curl_slist* headers = nullptr;
    ~EasyHandle() {
        curl_slist_free_all(headers);
        curl_easy_cleanup(h);
    }
};

// Shared and exclusive access both take the plain mutex, since curl does not tell the unlock
// callback which kind it was.
void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<detail::ClientCore*>(user)->locks[data].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<detail::ClientCore*>(user)->locks[data].unlock();
}

// The working copy of a request, which run_request rewrites between hops. has_body is kept apart
// from `body` because an empty body can still have to be sent.
struct HopRequest {
    std::string method;
    std::string url;
    HeaderMap headers;
    std::string body;
    bool has_body = false;
};

// Success means that curl completed the transfer, whatever the status: a 404 is a success here. On
// failure the flags left in `hop` tell apart a stop by our own callbacks and an error from curl.
std::expected<void, HttpFailure> perform_hop(const detail::ClientCore& core, const HopRequest& req, Hop& hop,
                                             std::chrono::milliseconds time_left) {
    EasyHandle easy;
    if (!easy.h) return std::unexpected(HttpFailure{HttpFailure::Stage::send, 0, "curl_easy_init failed"});
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* h = easy.h;
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    // Without this curl may use signals for timeouts, which does not suit a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SHARE, core.share);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // run_request follows redirects itself, so that its own rule, hop limit and header clean-up
    // apply.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // curl reads a timeout of 0 as no limit, hence the floor of 1 ms.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, time_left.count())));
    if (core.config.timeouts.connect)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(core.config.timeouts.connect->count()));
    // An empty proxy string also makes curl ignore proxy settings from the environment.
    if (!core.config.use_proxy) curl_easy_setopt(h, CURLOPT_PROXY, "");
    // Verification stays on; an extra CA only adds to the trusted roots.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_blob blob{};
    if (!core.ca_blob.empty()) {
        blob.data = const_cast<char*>(core.ca_blob.data());
        blob.len = core.ca_blob.size();
        // curl reads the certificates straight from core.ca_blob, which therefore must not change
        // or go away during the transfer.
        blob.flags = CURL_BLOB_NOCOPY;
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_slist* resolve = nullptr;
    for (const auto& entry : core.config.resolve) resolve = curl_slist_append(resolve, entry.c_str());
    if (resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);

    bool has_content_type = false;
    for (const auto& header : req.headers) {
        if (ascii_iequals(header.name, "content-type")) has_content_type = true;
        // curl takes "Name:" with nothing after it as an order to leave that header out; "Name;"
        // is its way to send one with an empty value.
        std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        easy.headers = curl_slist_append(easy.headers, line.c_str());
    }
    // curl's own additions are switched off: the caller sets every header it wants.
    easy.headers = curl_slist_append(easy.headers, "Expect:");
    // Given POSTFIELDS, curl would label the body as form data; the empty entry suppresses that
    // label.
    if (req.has_body && !has_content_type) easy.headers = curl_slist_append(easy.headers, "Content-Type:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);

    if (req.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (req.method != "POST" || !req.has_body) {
        // PUT or DELETE with a body uses curl's POST handling, and only the method word on the
        // request line is replaced.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    if (req.has_body || req.method == "POST") {
        // With the size given, curl does not look for a terminating zero, so a body with zero
        // bytes goes out whole. The data is not copied; req.body must stay unchanged until the
        // transfer ends.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    }

    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Hop::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Hop::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);

    CURLcode rc = curl_easy_perform(h);
    // curl reads this list during the transfer, so it cannot be freed earlier.
    curl_slist_free_all(resolve);
    if (rc == CURLE_OK) return {};

    HttpFailure failure;
    failure.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    // Tested before head_done, so this failure keeps its default stage and status although a reply
    // head has arrived.
    if (hop.too_many_redirects) {
        failure.message = fmt::format("too many redirects (more than {})", kMaxRedirectHops);
        return std::unexpected(failure);
    }
    if (hop.head_done) {
        failure.stage = HttpFailure::Stage::body;
        failure.status = hop.head.status;
    }
    if (hop.cap_exceeded) {
        failure.message = fmt::format("reply body exceeds {} bytes", core.config.max_body_bytes);
    } else if (hop.aborted) {
        failure.message = "transfer stopped by the receiver";
    } else {
        failure.message = curl_error_text(rc, errbuf);
    }
    return std::unexpected(failure);
}

// Runs the transfer and then one more for each followed redirect, until a reply is final, a hop
// fails or the time is up. An HTTP error status is returned as a normal response.
HttpResult run_request(const detail::ClientCore& core, const HttpRequest& request,
                       const HttpStreamHandlers* streaming) {
    if (request.error()) return std::unexpected(HttpFailure{HttpFailure::Stage::send, 0, *request.error()});
    ensure_curl_global();
    // One deadline covers all hops: with a total of 20 s and 15 s spent on the first hop, the
    // second has 5 s left.
    auto deadline = std::chrono::steady_clock::now() + core.config.timeouts.total;

    HopRequest hop_req{request.method(), request.url(), request.headers(), request.body_bytes(), false};
    // POST, PUT and the like count as having a body even when it is empty, so they announce a
    // length of zero. GET, HEAD and DELETE have one only when bytes were set.
    hop_req.has_body = !request.body_bytes().empty() ||
                       (request.method() != "GET" && request.method() != "HEAD" && request.method() != "DELETE");
    for (int hops = 0;; ++hops) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            HttpFailure f{HttpFailure::Stage::send, 0, "operation timed out"};
            f.timed_out = true;
            return std::unexpected(f);
        }
        // A fresh Hop for each round, so no header, body byte or flag of a redirect reply carries
        // over.
        Hop hop;
        hop.core = &core;
        hop.streaming = streaming;
        hop.url = hop_req.url;
        hop.hops_done = hops;
        hop.head_only = hop_req.method == "HEAD";
        TRY(perform_hop(core, hop_req, hop, left));
        if (!hop.follow) {
            HttpResponse response;
            response.status = hop.head.status;
            response.headers = std::move(hop.head.headers);
            response.url = hop_req.url;
            // Empty after a streamed request, whose bytes have already gone to on_chunk.
            response.body = std::move(hop.body);
            return response;
        }
        // Follow: 303 (and 301/302 after a POST) turn into a body-less GET; credentials stay
        // with the host they were given for.
        auto from = parse_url(hop_req.url);
        auto to = parse_url(hop.next_url);
        bool same_origin = from && to && url_origin(*from) == url_origin(*to);
        // 307 and 308 skip this block, so the method, body and content headers are sent again as
        // they were; so does a 301 or 302 after a PUT.
        if (hop.head.status == 303 ||
            ((hop.head.status == 301 || hop.head.status == 302) && hop_req.method == "POST")) {
            if (hop_req.method != "HEAD") hop_req.method = "GET";
            hop_req.body.clear();
            hop_req.has_body = false;
            std::erase_if(hop_req.headers, [](const HttpHeader& hd) {
                return ascii_iequals(hd.name, "content-type") || ascii_iequals(hd.name, "content-length");
            });
        }
        // The origin includes scheme and port, so moving from http to https on one host also drops
        // these headers, as does a URL that cannot be parsed. They are not restored if a later hop
        // leads back.
        if (!same_origin) {
            std::erase_if(hop_req.headers, [](const HttpHeader& hd) {
                return ascii_iequals(hd.name, "authorization") || ascii_iequals(hd.name, "cookie") ||
                       ascii_iequals(hd.name, "proxy-authorization");
            });
        }
        hop_req.url = hop.next_url;
    }
}

// Two labels for each purpose, loopback first, at index purpose * 2 + (proxy ? 1 : 0): purpose
// value 2 with a proxy gives 5, "media proxy client". The order must match the values of
// HttpPurpose.
constexpr std::array<std::string_view, 8> kCellLabels = {
    "account loopback client", "account proxy client", "public loopback client", "public proxy client",
    "media loopback client",   "media proxy client",   "update loopback client", "update proxy client"};

}  // namespace

std::string_view http_purpose_name(HttpPurpose purpose) {
    switch (purpose) {
        case HttpPurpose::account_api:
            return "account_api";
        case HttpPurpose::public_list:
            return "public_list";
        case HttpPurpose::media_download:
            return "media_download";
        case HttpPurpose::update_manifest:
            return "update_manifest";
    }
    return "?";
}

std::string_view http_route_name(HttpRoute route) {
    return route == HttpRoute::loopback_direct ? "loopback_direct" : "default_proxy";
}

// There are three kinds of result: nullopt for text that is not a usable URL, an opaque origin for
// file URLs and schemes unknown to is_special_scheme, and a lower-case host with an optional port
// for the rest.
std::optional<ParsedUrl> parse_url(std::string_view text) {
    ensure_curl_global();
    std::string_view trimmed = trim_unicode_whitespace(text);
    // scheme ":" …
    std::size_t colon = trimmed.find(':');
    // The scheme has to begin with a letter, and text without a colon, such as a relative path, is
    // refused.
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(trimmed[0])))
        return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i) {
        char c = trimmed[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    ParsedUrl out;
    out.scheme = ascii_lower(trimmed.substr(0, colon));
    if (!is_special_scheme(out.scheme)) {
        // Other schemes have an opaque origin and are never routed by host.
        out.opaque_origin = true;
        out.url = std::string(trimmed);
        return out;
    }
    if (trimmed.find_first_of(std::string_view(" \t\r\n", 4)) != std::string_view::npos) return std::nullopt;
    CurlUrl u;
    // curl needs a zero-terminated string, which a string_view does not promise.
    std::string owned(trimmed);
    // The flag lets curl parse schemes that its build cannot transfer, so ws or ftp URLs do not
    // depend on how curl was configured.
    if (curl_url_set(u.h, CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    out.url = u.get(CURLUPART_URL).value_or(owned);
    if (out.scheme == "file") {
        out.opaque_origin = true;
        auto host = u.get(CURLUPART_HOST);
        // "localhost" in a file URL means the same as no host, so out.host stays empty for it.
        if (host && !ascii_iequals(*host, "localhost")) out.host = ascii_lower(*host);
        return out;
    }
    auto host = u.get(CURLUPART_HOST);
    if (!host || host->empty()) return std::nullopt;
    out.host = ascii_lower(*host);
    if (auto port = u.get(CURLUPART_PORT)) {
        int p = std::stoi(*port);
        if (p < 0 || p > 65535) return std::nullopt;
        // Only a port that differs from the scheme's default is stored; url_origin relies on this
        // to give equal text for equal origins.
        if (default_port(out.scheme) != p) out.port = static_cast<std::uint16_t>(p);
    }
    return out;
}

bool is_loopback_host(const ParsedUrl& url) {
    std::string_view host = url.host;
    if (host.empty()) return false;
    if (host.size() == 9 && ascii_iequals(host, "localhost")) return true;
    // URLs write IPv6 addresses in brackets, which inet_pton does not accept.
    if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    int first = -1;
    if (is_dotted_decimal_ipv4(host, first)) return first == 127;
    in6_addr addr{};
    std::string h(host);
    if (inet_pton(AF_INET6, h.c_str(), &addr) == 1) return IN6_IS_ADDR_LOOPBACK(&addr);
    return false;
}

// Equal texts mean the same origin, except for "null", which stands for every opaque origin and so
// says nothing about two of them being the same.
std::string url_origin(const ParsedUrl& url) {
    if (url.opaque_origin) return "null";
    std::string out = url.scheme + "://" + url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
    return out;
}

// Leaves out path, query and user name, so http_client_for can log where a request goes without
// logging those.
std::string url_origin_text(std::string_view text) {
    auto parsed = parse_url(text);
    return parsed ? url_origin(*parsed) : "(invalid url)";
}

// Works like resolve_location but says why it failed. The base has to be an absolute URL, as there
// is nothing yet to resolve it against.
std::expected<std::string, std::string> resolve_url_reference(std::string_view base, std::string_view reference) {
    CurlUrl u;
    std::string owned_base(base), owned_reference(reference);
    if (CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, owned_base.c_str(), 0); rc != CURLUE_OK)
        return std::unexpected(std::string(curl_url_strerror(rc)));
    if (CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, owned_reference.c_str(), 0); rc != CURLUE_OK)
        return std::unexpected(std::string(curl_url_strerror(rc)));
    auto out = u.get(CURLUPART_URL);
    if (!out) return std::unexpected(std::string("URL cannot be written out"));
    return *out;
}

// A URL that cannot be parsed takes the proxy route; the failure itself is recorded later by
// request_from_url.
HttpRoute http_route_for(std::string_view url) {
    auto parsed = parse_url(url);
    return parsed && is_loopback_host(*parsed) ? HttpRoute::loopback_direct : HttpRoute::default_proxy;
}

// The first value limits the whole request, redirects included, and the second the connecting
// alone. With nullopt, perform_hop leaves curl's own connect limit in place.
HttpTimeouts http_timeouts_for(HttpPurpose purpose) {
    using std::chrono::seconds;
    switch (purpose) {
        case HttpPurpose::account_api:
            return {seconds(20), seconds(5)};
        case HttpPurpose::public_list:
            return {seconds(10), std::nullopt};
        case HttpPurpose::media_download:
            return {seconds(300), seconds(10)};
        case HttpPurpose::update_manifest:
            return {seconds(8), seconds(5)};
    }
    return {seconds(20), seconds(5)};
}

RedirectRule http_redirect_rule_for(HttpPurpose purpose) {
    return purpose == HttpPurpose::public_list ? RedirectRule::except_to_loopback : RedirectRule::never;
}

std::size_t http_body_cap_for(HttpPurpose purpose) {
    switch (purpose) {
        case HttpPurpose::account_api:
            return 32u << 20;
        case HttpPurpose::public_list:
            return 32u << 20;
        case HttpPurpose::media_download:
            // This is 2 GiB. The shift is done in std::size_t because the result does not fit a
            // 32-bit int.
            return std::size_t{1} << 31;
        case HttpPurpose::update_manifest:
            return 1u << 20;
    }
    return 32u << 20;
}

HttpClientConfig HttpClientConfig::for_purpose(HttpPurpose purpose, bool use_proxy) {
    HttpClientConfig config;
    config.label = std::string(kCellLabels[static_cast<std::size_t>(purpose) * 2 + (use_proxy ? 1 : 0)]);
    config.use_proxy = use_proxy;
    config.timeouts = http_timeouts_for(purpose);
    config.redirects = http_redirect_rule_for(purpose);
    config.max_body_bytes = http_body_cap_for(purpose);
    // Development and test builds may trust the stand-in's test CA; release builds never read this.
    if (build_info().overrides_allowed)
        if (const char* ca = std::getenv("TOVALIN_CA_BUNDLE"); ca && *ca) config.extra_ca_file = ca;
    // Only a test program links a definition (the application has none).
    if (tovalin_test_ca_bundle) {
        // Comes after the environment variable, so this path wins when both are set.
        if (const char* ca = tovalin_test_ca_bundle(); ca && *ca) config.extra_ca_file = ca;
    }
    return config;
}

const HttpClientConfig& HttpClient::config() const {
    return m_core->config;
}

// An unreadable extra CA file or a failing share setup is returned as text. The core is held by a
// shared_ptr from the start, so an early return also cleans up a share handle already made.
std::expected<HttpClient, std::string> build_http_client(HttpClientConfig config) {
    ensure_curl_global();
    auto core = std::make_shared<detail::ClientCore>();
    if (!config.extra_ca_file.empty()) {
        auto extra = read_file(config.extra_ca_file);
        if (!extra) return std::unexpected("cannot read CA file " + config.extra_ca_file + ": " + extra.error());
        std::string system;
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        if (info && info->cainfo) {
            // The blob takes the place of curl's default roots, so the system bundle is copied in
            // front of the extra CA. If that bundle is unknown or unreadable, the blob holds only
            // the extra CA.
            if (auto roots = read_file(info->cainfo)) system = std::move(*roots);
        }
        core->ca_blob = system + "\n" + std::string(extra->begin(), extra->end());
    }
    core->config = std::move(config);
    core->share = curl_share_init();
    if (!core->share) return std::unexpected(std::string("curl_share_init failed"));
    curl_share_setopt(core->share, CURLSHOPT_LOCKFUNC, &share_lock);
    curl_share_setopt(core->share, CURLSHOPT_UNLOCKFUNC, &share_unlock);
    // curl keeps this raw pointer for the lock callbacks, so the core must stay at one address;
    // the shared_ptr sees to that while clients are moved.
    curl_share_setopt(core->share, CURLSHOPT_USERDATA, core.get());
    for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
        if (CURLSHcode rc = curl_share_setopt(core->share, CURLSHOPT_SHARE, data); rc != CURLSHE_OK)
            return std::unexpected(std::string(curl_share_strerror(rc)));
    }
    return HttpClient(std::move(core));
}

std::expected<HttpClient, std::string> build_http_client(HttpPurpose purpose, bool use_proxy) {
    return build_http_client(HttpClientConfig::for_purpose(purpose, use_proxy));
}

// Each combination of purpose and route has one client, built on first use and kept until the
// process ends, so later requests can reuse its connections.
HttpClient http_client_for(HttpPurpose purpose, std::string_view url) {
    HttpRoute route = http_route_for(url);
    if (DebugLog::http.enabled()) {
        DebugLog::http.write(fmt::format("purpose={} origin={} route={}", http_purpose_name(purpose),
                                         url_origin_text(url), http_route_name(route)));
    }
    static std::array<std::once_flag, 8> once;
    static std::array<std::optional<HttpClient>, 8> cells;
    bool use_proxy = route == HttpRoute::default_proxy;
    // The same formula as in HttpClientConfig::for_purpose; the two have to change together, along
    // with the array sizes.
    std::size_t index = static_cast<std::size_t>(purpose) * 2 + (use_proxy ? 1 : 0);
    std::call_once(once[index], [&] {
        auto client = build_http_client(purpose, use_proxy);
        // The function has no way to return an error, so a client that cannot be built goes to
        // fatal() with its label.
        if (!client) fatal(std::string(kCellLabels[index]) + ": " + client.error());
        cells[index] = std::move(*client);
    });
    return *cells[index];
}

// Names match without regard to letter case, and the first of several equal headers wins.
std::optional<std::size_t> header_map_find(const HeaderMap& headers, std::string_view name) {
    for (std::size_t i = 0; i < headers.size(); ++i)
        if (ascii_iequals(headers[i].name, name)) return i;
    return std::nullopt;
}

// The pointer leads into the map and is valid only until the map changes. nullptr means that the
// header is absent; one with no value gives a pointer to an empty string.
const std::string* header_value(const HeaderMap& headers, std::string_view name) {
    auto i = header_map_find(headers, name);
    return i ? &headers[*i].value : nullptr;
}

std::optional<std::uint64_t> announced_length(const HttpResponseHead& head) {
    const auto* text = header_value(head.headers, "Content-Length");
    if (!text) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text has to be a number that fits 64 bits: "12abc", an empty value and an overflow
    // all give nullopt.
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

// Returns a request even for a bad URL. The error is kept inside, so calls can be chained and only
// sending has to be checked; run_request then fails before it contacts anything.
HttpRequest request_from_url(const HttpClient& client, std::string_view method, std::string_view url) {
    HttpRequest request(client, std::string(method), std::string(url));
    auto parsed = parse_url(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
        request.m_error = "builder error: invalid URL";
    } else {
        request.m_url = parsed->url;
    }
    return request;
}

// The first error sticks and later builder calls do nothing. Headers are added, not replaced, so
// using a name twice sends two lines.
HttpRequest& HttpRequest::header(std::string_view name, std::string_view value) {
    if (m_error) return *this;
    if (!valid_header_name(name)) {
        m_error = "builder error: invalid header name";
    } else if (!valid_header_value(value)) {
        // Never echo the value: it may be a credential.
        m_error = "builder error: invalid header value";
    } else {
        m_headers.push_back({std::string(name), std::string(value)});
    }
    return *this;
}

HttpRequest& HttpRequest::json_body(const Json& value) {
    if (m_error) return *this;
    m_body = json_sorted_compact(value);
    // A Content-Type set earlier is kept. Setting one after this call would add a second header,
    // so header() has to come first.
    if (!header_map_find(m_headers, "content-type")) m_headers.push_back({"Content-Type", "application/json"});
    return *this;
}

// Sets no Content-Type; unless the caller adds one, perform_hop sends the body without that
// header.
HttpRequest& HttpRequest::body(std::string bytes) {
    if (m_error) return *this;
    m_body = std::move(bytes);
    return *this;
}

HttpResult HttpRequest::send() const {
    return run_request(*m_client.m_core, *this, nullptr);
}

// Blocks until the transfer ends, so the handlers need to live only for this call. The response
// returned has status and headers but an empty body.
HttpResult HttpRequest::send_streaming(const HttpStreamHandlers& handlers) const {
    return run_request(*m_client.m_core, *this, &handlers);
}

// Not a coroutine: g++ 12 destroys a closure twice when a coroutine builds it inside a co_await
// expression, which freed the request copy twice.
asio::awaitable<HttpResult> HttpRequest::send_async(Runtime& runtime) const {
    // The closure holds its own copy, so the original request may be gone by the time it runs.
    return runtime.blocking([copy = *this] { return copy.send(); });
}

// The registered codes (RFC 9110 and the IANA registry) with their phrases; 413 and 422 keep the
// older wording that texts already shown carry.
std::string_view http_reason_phrase(std::uint16_t status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            // A code without an entry, such as 299, gives an empty text, so a caller that prints
            // the phrase has to allow for none.
            return "";
    }
}

}  // namespace tovalin
