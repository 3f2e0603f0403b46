/*
 * Runs an in-process HTTP or HTTPS server whose answers the owning program scripts and whose
 * requests it can inspect afterwards. A request passes through Impl::serve, which logs it, picks a
 * queued reply or a routed handler, sits out any delay or hold, and then sets up the body,
 * including deliberately cut, endless or mis-sized ones. Server threads and the owner's calls
 * share one mutex and one condition variable, so routes and replies can be added while the server
 * runs. start() must come before origin() is of use, and stop() first wakes waiting replies so
 * that the server can shut down.
 */
#include "standin/standin.hpp"

#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tovalin::standin {
namespace {

// The size check must come first: this form of std::equal reads as many characters from b as a
// has. The casts matter because std::tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// A header sent with an empty value also gives "", so use has_header() to tell that apart from an
// absent one.
std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return "";
}

bool RecordedRequest::has_header(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

// The mutex guards every field below except server. `changed` serves all waits, so each waiter
// checks its own condition after waking.
struct StandIn::Impl {
    std::unique_ptr<httplib::Server> server;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<RecordedRequest> log;
    std::map<std::pair<std::string, std::string>, std::deque<Reply>> queued;
    std::map<std::pair<std::string, std::string>, Handler> routes;
    std::size_t held = 0;
    // A counter rather than a flag, so that one release frees only the replies already held. A
    // reply held at epoch 3 leaves when release_held() makes it 4; one held after that records 4
    // and waits for 5.
    std::uint64_t release_epoch = 0;
    bool stopping = false;
    std::function<void(const std::string&)> sink;

    // Lookup order is the queue for the exact method, the queue for "*", the route for the exact
    // method, then the route for "*". A reply queued under "*" therefore wins over a GET route of
    // the same path. Gives nullopt when nothing matches.
    std::optional<Reply> next_reply(const RecordedRequest& request) {
        Handler handler;
        {
            std::lock_guard lock(mutex);
            for (const std::string& method : {request.method, std::string("*")}) {
                auto q = queued.find({method, request.path});
                // A drained queue stays in the map as an empty deque, so finding the key is not
                // enough.
                if (q != queued.end() && !q->second.empty()) {
                    Reply r = std::move(q->second.front());
                    q->second.pop_front();
                    return r;
                }
            }
            for (const std::string& method : {request.method, std::string("*")}) {
                auto it = routes.find({method, request.path});
                if (it != routes.end()) {
                    handler = it->second;
                    break;
                }
            }
        }
        // The handler runs on a copy with the mutex released, so it may itself call route(),
        // queue() or requests(), which lock the same non-recursive mutex.
        if (handler) return handler(request);
        return std::nullopt;
    }

    // Waits out a delay or a hold; false when the server is stopping.
    void wait_before_reply(const Reply& reply) {
        std::unique_lock lock(mutex);
        // Other events notify `changed` too, but only stopping cuts the delay short. The hold
        // starts after the delay, so a delayed reply does not count as held yet.
        if (reply.delay.count() > 0) changed.wait_for(lock, reply.delay, [&] { return stopping; });
        if (reply.hold) {
            ++held;
            changed.notify_all();
            // The epoch is read under the same lock that raised `held`. A caller that sees the
            // count through wait_for_held() and then releases cannot slip in between and leave
            // this reply waiting.
            std::uint64_t epoch = release_epoch;
            changed.wait(lock, [&] { return stopping || release_epoch != epoch; });
            --held;
        }
    }

    void serve(const httplib::Request& req, httplib::Response& res) {
        RecordedRequest request;
        request.method = req.method;
        request.path = req.path;
        auto q = req.target.find('?');
        if (q != std::string::npos) request.query = req.target.substr(q + 1);
        for (const auto& [k, v] : req.headers) request.headers.emplace_back(k, v);
        request.body = req.body;
        {
            // Logged before a reply is chosen or waited for, so wait_for_requests() can return
            // while the reply is still delayed or held.
            std::lock_guard lock(mutex);
            log.push_back(request);
            changed.notify_all();
        }
        auto reply = next_reply(request);
        if (!reply) {
            reply = Reply::json(404, R"({"error":"not found"})");
        }
        wait_before_reply(*reply);
        res.status = reply->status;
        for (const auto& [k, v] : reply->headers) res.set_header(k, v);
        // The body modes exclude each other and the first match wins: declared_length,
        // stream_bytes, chunked, break_after, plain. A declared length of 0 falls through to the
        // later ones.
        if (reply->declared_length && *reply->declared_length > 0) {
            // The provider runs after serve() has returned, so it shares ownership of the body
            // instead of pointing into the local reply.
            auto body = std::make_shared<std::string>(reply->body);
            std::size_t available = reply->stream_bytes ? *reply->stream_bytes : body->size();
            bool filler = reply->stream_bytes.has_value();
            res.set_content_provider(
                *reply->declared_length, reply->content_type,
                [this, body, available, filler](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    static const std::string fill(16384, 'x');
                    // With 100 bytes declared and a body of 40, the first call writes 40 and the
                    // next arrives at offset 40 and ends here.
                    if (offset >= available) return false;  // announced more than there is: drop the connection
                    {
                        std::lock_guard lock(mutex);
                        if (stopping) return false;
                    }
                    std::size_t n = std::min(length, available - offset);
                    // The filler block is only 16384 bytes long, so a larger write would read past
                    // it; the next call carries on from the new offset.
                    if (filler) n = std::min(n, fill.size());
                    return sink.write(filler ? fill.data() : body->data() + offset, n);
                });
        } else if (reply->stream_bytes) {
            std::size_t total = *reply->stream_bytes;
            // The lambda is not mutable, so its progress lives behind a shared pointer that
            // survives from call to call.
            auto sent = std::make_shared<std::size_t>(0);
            res.set_chunked_content_provider(reply->content_type,
                                             [this, total, sent](std::size_t, httplib::DataSink& sink) {
                                                 static const std::string filler(16384, 'x');
                                                 // A total of 0 ends the body at once. With SIZE_MAX
                                                 // this is not reached in practice, so the stream
                                                 // runs until the server stops or a write fails.
                                                 if (*sent >= total) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 {
                                                     std::lock_guard lock(mutex);
                                                     if (stopping) return false;
                                                 }
                                                 // A total of 40000 goes out as 16384, 16384 and 7232
                                                 // bytes.
                                                 std::size_t n = std::min(filler.size(), total - *sent);
                                                 if (!sink.write(filler.data(), n)) return false;
                                                 *sent += n;
                                                 return true;
                                             });
        } else if (reply->chunked) {
            auto body = std::make_shared<std::string>(reply->body);
            auto sent = std::make_shared<std::size_t>(0);
            res.set_chunked_content_provider(reply->content_type, [body, sent](std::size_t, httplib::DataSink& sink) {
                if (*sent >= body->size()) {
                    sink.done();
                    return true;
                }
                std::size_t n = std::min<std::size_t>(16384, body->size() - *sent);
                if (!sink.write(body->data() + *sent, n)) return false;
                *sent += n;
                return true;
            });
        } else if (reply->break_after) {
            auto body = std::make_shared<std::string>(reply->body);
            // Clamped so the write stays inside the body. For 100 bytes and a cut of 30, the head
            // announces 100, 30 are sent, and the next call drops the connection; a cut of 0 sends
            // no body bytes.
            std::size_t cut = std::min(*reply->break_after, body->size());
            res.set_content_provider(body->size(), reply->content_type,
                                     [body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset >= cut) return false;  // drop the connection mid-body
                                         sink.write(body->data() + offset, cut - offset);
                                         return true;
                                     });
        } else if (!reply->body.empty() || reply->status != 204) {
            // An empty body still gets its content type here, except with status 204, which is
            // sent without either.
            res.set_content(reply->body, reply->content_type);
        }
        // Copied under the lock and called outside it, so the sink may call back into the server
        // object. Bodies sent by a provider have not gone out yet when this line is logged.
        std::function<void(const std::string&)> out;
        {
            std::lock_guard lock(mutex);
            out = sink;
        }
        if (out) out(fmt::format("{} {} -> {}", request.method, request.path, reply->status));
    }
};

StandIn::StandIn(std::optional<TlsFiles> tls) : m_impl(std::make_unique<Impl>()), m_tls(tls.has_value()) {
    if (tls) {
        // Loading errors do not surface here; start() reports them through is_valid().
        m_impl->server = std::make_unique<httplib::SSLServer>(tls->cert_path.c_str(), tls->key_path.c_str());
    } else {
        m_impl->server = std::make_unique<httplib::Server>();
    }
    // Short keep-alive so stop() does not wait long on idle client connections.
    m_impl->server->set_keep_alive_timeout(1);
    // Head and body leave in separate writes: without this the body waits for the client's
    // delayed acknowledgement of the head (tens of milliseconds a reply).
    m_impl->server->set_tcp_nodelay(true);
    // One catch-all handler per method; the stand-in does its own routing so scripted replies
    // and the log see every request (proxy-form targets included).
    auto serve = [impl = m_impl.get()](const httplib::Request& req, httplib::Response& res) { impl->serve(req, res); };
    // The handler holds a plain pointer to Impl, which works because Impl owns the server and so
    // outlives its handlers.
    m_impl->server->Get(".*", serve);
    m_impl->server->Post(".*", serve);
    m_impl->server->Put(".*", serve);
    m_impl->server->Patch(".*", serve);
    m_impl->server->Delete(".*", serve);
    m_impl->server->Options(".*", serve);
}

// Destroying a thread that is still joinable terminates the program, so it has to be joined first.
StandIn::~StandIn() {
    stop();
}

// Binding happens on the calling thread, so a taken port comes back as a failure and m_port is
// known before the background thread starts.
Status StandIn::start(const std::string& host, int port) {
    m_host = host;
    if (!m_impl->server->is_valid()) return fail("stand-in: the TLS certificate or key could not be loaded");
    if (port == 0) {
        m_port = m_impl->server->bind_to_any_port(host);
        if (m_port <= 0) return fail("stand-in: cannot bind {}", host);
    } else {
        if (!m_impl->server->bind_to_port(host, port)) return fail("stand-in: cannot bind {}:{}", host, port);
        m_port = port;
    }
    m_thread = std::thread([this] { m_impl->server->listen_after_bind(); });
    // stop() only takes effect on a running server, so wait until it runs.
    while (!m_impl->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return {};
}

// The flag goes up before the server is stopped and joined; otherwise a held reply would keep its
// worker, and with it the join, waiting forever. A repeated call finds no joinable thread, which
// lets the destructor call this again.
void StandIn::stop() {
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
        m_impl->changed.notify_all();
    }
    m_impl->server->stop();
    if (m_thread.joinable()) m_thread.join();
}

std::string StandIn::origin() const {
    return fmt::format("{}://{}:{}", m_tls ? "https" : "http", m_host, m_port);
}

// Registering the same method and path again replaces the earlier handler. Paths are compared
// exactly, not as patterns.
void StandIn::route(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void StandIn::queue(std::string method, std::string path, Reply reply) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->queued[{std::move(method), std::move(path)}].push_back(std::move(reply));
}

// Returns a copy, so the caller can walk it while server threads keep appending.
std::vector<RecordedRequest> StandIn::requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->log;
}

// Counts every request since construction, as the log is never cleared: after 3 requests, waiting
// for one more means passing 4.
bool StandIn::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] { return m_impl->log.size() >= count; });
}

// Looks at the replies held right now, not a running total; the number falls again as they are
// released.
bool StandIn::wait_for_held(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] { return m_impl->held >= count; });
}

void StandIn::release_held() {
    std::lock_guard lock(m_impl->mutex);
    ++m_impl->release_epoch;
    m_impl->changed.notify_all();
}

void StandIn::set_log(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->sink = std::move(sink);
}

void add_update_routes(StandIn& server, const std::optional<std::string>& dir, bool chunked) {
    static constexpr std::string_view kPrefix = "/download/desktop/";
    server.route("GET", std::string(kPrefix) + "latest.json", [dir](const RecordedRequest&) {
        if (!dir) return Reply::json(200, R"({"version":"0.0.0","notes":"The stand-in offers nothing newer."})");
        std::ifstream in(*dir + "/latest.json", std::ios::binary);
        if (!in) return Reply::json(404, R"({"error":"not found"})");
        std::ostringstream body;
        body << in.rdbuf();
        return Reply::json(200, body.str());
    });
    // Without a directory, only the feed route above exists.
    if (!dir) return;
    // Each file present now gets its route; the feed itself is read afresh per request.
    std::error_code ec;
    // With the error code overload, a directory that cannot be opened gives an empty loop instead
    // of an exception. Subdirectories are not entered.
    for (const auto& entry : std::filesystem::directory_iterator(*dir, ec)) {
        if (!entry.is_regular_file()) continue;
        // The handler outlives the loop entry, so it keeps its own copy of the path. Contents are
        // read per request, but a file added later has no route.
        auto path = entry.path().string();
        server.route("GET", std::string(kPrefix) + entry.path().filename().string(),
                     [path, chunked](const RecordedRequest&) {
                         std::ifstream in(path, std::ios::binary);
                         // Reached when the file was removed or became unreadable after its route
                         // was registered.
                         if (!in) return Reply::json(404, R"({"error":"not found"})");
                         std::ostringstream body;
                         body << in.rdbuf();
                         Reply reply{200, {}, body.str()};
                         reply.content_type = "application/octet-stream";
                         reply.chunked = chunked;
                         return reply;
                     });
    }
}

}  // namespace tovalin::standin
