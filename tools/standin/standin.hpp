#pragma once
// The local stand-in for the maker's services: a real HTTP or HTTPS server on a loopback port
// that tests start in-process (or run as the tovalin-standin program). Later features add their
// routes with route(); a test scripts replies per route with queue() (status, headers, body,
// delay, a held reply released by the test, redirects, broken or endless bodies) and reads the
// request log for assertions.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.hpp"

namespace tovalin::standin {

struct RecordedRequest {
    std::string method;
    std::string path;  // without the query; a proxy-form request keeps its absolute URL
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The first header of that name (ASCII case ignored), or "" when absent.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
};

struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};  // before the head is sent
    bool hold = false;                   // wait until release_held() (or the server stops)
    // Declares the full body length but closes the connection after this many bytes.
    std::optional<std::size_t> break_after;
    // Streams this many bytes of filler as a chunked body (SIZE_MAX: without end) in place of `body`.
    std::optional<std::size_t> stream_bytes;
    // Sends `body` chunked, without a Content-Length.
    bool chunked = false;
    // Announces this Content-Length whatever is sent: the body (or `stream_bytes` of filler) up
    // to that length, then the connection closes.
    std::optional<std::size_t> declared_length;

    static Reply json(int status, std::string body) { return Reply{status, {}, std::move(body)}; }
    static Reply redirect(int status, std::string location) {
        Reply r{status, {{"Location", std::move(location)}}, ""};
        r.content_type = "text/plain";
        return r;
    }
};

using Handler = std::function<Reply(const RecordedRequest&)>;

struct TlsFiles {
    std::string cert_path;
    std::string key_path;
};

class StandIn {
public:
    // Plain HTTP, or HTTPS with the given certificate and key (PEM files).
    explicit StandIn(std::optional<TlsFiles> tls = std::nullopt);
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    // Binds host:port (0 picks a free port) and serves on a background thread.
    Status start(const std::string& host = "127.0.0.1", int port = 0);
    void stop();
    int port() const { return m_port; }
    // "http://127.0.0.1:{port}" (https when serving TLS).
    std::string origin() const;
    std::string url(std::string_view path) const { return origin() + std::string(path); }

    // The standing handler of a method and path ("*" matches every method).
    void route(std::string method, std::string path, Handler handler);
    // A one-shot reply, used before the route's handler; several queue up in order.
    void queue(std::string method, std::string path, Reply reply);

    std::vector<RecordedRequest> requests() const;
    // Waits until at least `count` requests were received.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    // Number of replies waiting in `hold`; releases all of them.
    bool wait_for_held(std::size_t count, std::chrono::milliseconds timeout) const;
    void release_held();

    // One line per served request ("{method} {path} -> {status}") to this sink.
    void set_log(std::function<void(const std::string&)> sink);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::string m_host = "127.0.0.1";
    int m_port = 0;
    bool m_tls = false;
    std::thread m_thread;
};

// The update feed and its packages: GET /download/desktop/latest.json answers the file
// `latest.json` of `dir`, GET /download/desktop/<name> the file <name> (chunked, without a
// length, when `chunked`). Without a directory the feed offers nothing newer.
void add_update_routes(StandIn& server, const std::optional<std::string>& dir, bool chunked = false);

}  // namespace tovalin::standin
