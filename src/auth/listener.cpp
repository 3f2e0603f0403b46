/*
 * Serves the browser's return from sign-in on a loopback port and reports one outcome at most.
 * run_sign_in_callback_listener polls the listening socket together with the open connections,
 * collects bytes until a request line is complete, has parse_callback_request judge it and answers
 * with one of the fixed pages. Only a callback carrying the expected state ends the loop early
 * with success; other requests are answered and the wait goes on. All sockets are closed before
 * the outcome is reported, and a stale generation reports nothing.
 */
#include "auth/listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/percent_encoding.hpp"
#include "core/utf8.hpp"

namespace tovalin {

namespace {

constexpr std::string_view kWaitingBody =
    "<html><body><p>Tovalin is waiting for sign-in.</p><p>Complete sign-in in your browser; you should be "
    "redirected to <code>/auth/callback</code> automatically.</p></body></html>";
constexpr std::string_view kSuccessBody =
    "<html><body><p>Tovalin sign-in complete. You can close this tab and return to Tovalin.</p></body></html>";

// Content-Length counts the bytes of the body, so it stays right if the text gains non-ASCII
// characters.
std::string ok_response(std::string_view body) {
    return fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
        "Connection: close\r\n\r\n{}",
        body.size(), body);
}

// Works byte by byte, which leaves multi-byte UTF-8 intact because its bytes never equal an ASCII
// character. The error page needs this, as its message can contain the path the client asked for.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#x27;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

bool is_loopback_peer(const sockaddr_storage& peer) {
    if (peer.ss_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (peer.ss_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
    return false;
}

// send may take only part of the bytes, so the view shrinks until it is empty. MSG_NOSIGNAL turns
// a closed peer into an error return instead of a SIGPIPE that would end the process.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a failure to answer is ignored
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Answers, then lets the client read the answer: input left unread (a request longer than the
// one read) would make close() reset the connection and drop the reply on the client's side.
void answer_and_close(int fd, std::string_view response) {
    write_all(fd, response);
    ::shutdown(fd, SHUT_WR);
    // Each read waits 200 ms at most, and the loop stops once 1 MiB has been drained. The timeout
    // has an effect only on a blocking socket, which is why the caller clears O_NONBLOCK first.
    timeval brief{0, 200 * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
    char sink[4096];
    for (std::size_t drained = 0; drained < (1u << 20);) {
        ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        drained += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace

// Looks at the request line only and ignores the headers. For "GET /auth/callback?code=a&state=b
// HTTP/1.1" the second word is the target, the path is what precedes the '?', and the result is a
// callback with code "a" and state "b". Each early return without a kind set leaves the default,
// error.
CallbackRequest parse_callback_request(std::string_view bytes) {
    CallbackRequest out;
    std::string text = utf8_lossy(bytes);
    if (text.empty()) {
        out.message = "Invalid request";
        return out;
    }
    std::string_view line = text;
    if (auto lf = line.find('\n'); lf != std::string_view::npos) {
        line = line.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    auto words = split_unicode_whitespace(line);
    if (words.empty() || words[0] != "GET") {
        out.message = "Only GET is supported";
        return out;
    }
    std::string_view target = words.size() > 1 ? words[1] : std::string_view();
    auto qmark = target.find('?');
    // Without a '?' the position is npos and substr takes the whole target. A bare "GET" gives an
    // empty path and so the waiting page.
    std::string_view path = target.substr(0, qmark);
    if (path.empty() || path == "/") {
        out.kind = CallbackRequest::Kind::waiting_page;
        return out;
    }
    if (path != "/auth/callback") {
        out.message = fmt::format("Unsupported path {}", path);
        return out;
    }
    std::string_view query;
    if (qmark != std::string_view::npos) {
        query = target.substr(qmark + 1);
        // A second '?' ends the query, so "code=a?x=1" yields the code "a".
        query = query.substr(0, query.find('?'));
    }
    std::map<std::string, std::string> params;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        // Splitting comes before decoding, so an escaped '&' or '=' inside a value stays part of
        // that value. A piece without '=' gets an empty value.
        std::string name = percent_decode_lenient(piece.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : percent_decode_lenient(piece.substr(eq + 1));
        if (!is_valid_utf8(name) || !is_valid_utf8(value)) continue;
        // A repeated name overwrites the earlier one, so the last value counts. Pieces whose
        // decoded text is not UTF-8 were dropped above, as if they had not been sent.
        params[std::move(name)] = std::move(value);
    }
    auto code = params.find("code");
    if (code == params.end()) {
        out.message = "Missing code";
        return out;
    }
    auto state = params.find("state");
    if (state == params.end()) {
        out.message = "Missing state";
        return out;
    }
    out.kind = CallbackRequest::Kind::callback;
    out.callback = {code->second, state->second};
    return out;
}

std::string callback_waiting_response() {
    return ok_response(kWaitingBody);
}

std::string callback_success_response() {
    return ok_response(kSuccessBody);
}

std::string callback_error_response(int status, std::string_view message) {
    std::string body = fmt::format("<html><body><p>{}</p></body></html>", html_escape(message));
    return fmt::format(
        "HTTP/1.1 {} Error\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
        "Connection: close\r\n\r\n{}",
        status, body.size(), body);
}

// On success the caller owns the descriptor. Every failure after socket() closes it, and errno is
// saved first because close() may change it.
Result<LoopbackSocket> open_loopback_listener() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("Could not start local sign-in listener on 127.0.0.1: {}", system_error_text(errno));
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads back which one it was, for
    // use in the page address.
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
        int error = errno;
        ::close(fd);
        return fail("Could not start local sign-in listener on 127.0.0.1: {}", system_error_text(error));
    }
    // A client can vanish between poll reporting it and accept4 taking it. On a blocking socket
    // that accept would hang, and the cancel flag and the deadline would go unnoticed.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        int error = errno;
        ::close(fd);
        return fail(system_error_text(error));
    }
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        int error = errno;
        ::close(fd);
        return fail(system_error_text(error));
    }
    return LoopbackSocket{fd, ntohs(addr.sin_port)};
}

// Takes over the listening descriptor and closes it on the way out. The cancel flag and the
// deadline are looked at once per turn of the loop, and poll_interval limits how long a quiet poll
// can delay that.
void run_sign_in_callback_listener(SignInListener listener) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const int fd = listener.socket.fd;
    const auto port = listener.socket.port;
    bool done = false;
    CallbackCode received;
    auto cancelled = [&] { return listener.cancel->load(std::memory_order_seq_cst); };

    // Several connections are read at once, so one that sends nothing (a browser's speculative
    // connection, a port scan) cannot hold the real callback back for its whole read time.
    struct Pending {
        int fd;
        Clock::time_point read_until;
        std::string bytes;
    };
    std::vector<Pending> pending;
    auto close_all = [&] {
        for (auto& p : pending) ::close(p.fd);
        pending.clear();
    };

    // Judges one connection's request and answers it; true when it was the expected callback.
    auto serve = [&](int conn, const CallbackRequest& request) {
        // Answered in blocking mode, so the reply is written whole and the client can read it.
        int flags = ::fcntl(conn, F_GETFL);
        // The connection was accepted as non-blocking. Left so, a full send buffer would cut the
        // reply short and the draining read would return at once.
        if (flags >= 0) ::fcntl(conn, F_SETFL, flags & ~O_NONBLOCK);
        std::string response;
        switch (request.kind) {
            case CallbackRequest::Kind::waiting_page:
                debug_eprint(fmt::format("callback hit non-auth path on port {}", port));
                response = callback_waiting_response();
                break;
            case CallbackRequest::Kind::error:
                debug_eprint(fmt::format("callback parse error: {}", request.message));
                response = callback_error_response(400, request.message);
                break;
            case CallbackRequest::Kind::callback:
                // A wrong state is answered but does not end the attempt, so a stray or outdated
                // tab cannot use up the wait for the real callback.
                if (request.callback.state != listener.expected_state) {
                    debug_eprint(fmt::format("callback state mismatch got={} expected={}",
                                             log_preview(request.callback.state),
                                             log_preview(listener.expected_state)));
                    response = callback_error_response(400, "State mismatch");
                    break;
                }
                debug_eprint(fmt::format("callback ok port={} state={} code={}", port,
                                         log_preview(request.callback.state), log_preview(request.callback.code)));
                answer_and_close(conn, callback_success_response());
                received = request.callback;
                return true;
        }
        // serve closes the connection on both of its ways out, so the caller must drop the entry
        // from pending and not touch the descriptor again.
        answer_and_close(conn, response);
        return false;
    };

    while (!done && !cancelled()) {
        auto now = Clock::now();
        if (now - start >= listener.deadline) break;

        // Connections whose read time is over are answered as a failed read.
        for (std::size_t i = 0; i < pending.size();) {
            if (pending[i].read_until > now) {
                ++i;
                continue;
            }
            // A fresh CallbackRequest already has the kind error, so setting the message is enough
            // to get a 400 page.
            CallbackRequest late;
            late.message = system_error_text(EAGAIN);
            serve(pending[i].fd, late);
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        }

        std::vector<pollfd> fds;
        // With every slot taken, further connections wait in the accept queue.
        if (pending.size() < kCallbackConnectionsAtOnce) fds.push_back({fd, POLLIN, 0});
        for (const auto& p : pending) fds.push_back({p.fd, POLLIN, 0});
        // Sleeps until the next read time runs out or for poll_interval, whichever is shorter.
        // Rounding up avoids spinning: with 0.4 ms left it waits 1 ms instead of polling with 0
        // over and over.
        auto wait = listener.poll_interval;
        for (const auto& p : pending)
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(p.read_until - now));
        int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<std::int64_t>(0, wait.count())));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) continue;

        // Reads first: an answered callback ends the loop before new connections are taken.
        std::size_t first_conn = fds.size() - pending.size();
        std::vector<int> finished;
        for (std::size_t k = first_conn; k < fds.size() && !done; ++k) {
            if (fds[k].revents == 0) continue;
            auto& p = pending[k - first_conn];
            char buffer[kCallbackReadLimit];
            // The room left is never 0, because a connection that has reached the limit is served
            // in that same pass. A zero-length read would return 0 and look like the end of the
            // stream.
            ssize_t n = ::recv(p.fd, buffer, kCallbackReadLimit - p.bytes.size(), 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            CallbackRequest request;
            if (n < 0) {
                request.message = system_error_text(errno);
            } else {
                p.bytes.append(buffer, static_cast<std::size_t>(n));
                // The request line is complete at its line end, at the size cap or when the
                // client stops sending; until then a request split over packets waits for more.
                bool whole = n == 0 || p.bytes.size() >= kCallbackReadLimit || p.bytes.find('\n') != std::string::npos;
                if (!whole) continue;
                request = parse_callback_request(p.bytes);
            }
            if (serve(p.fd, request)) done = true;
            // Only noted here, as erasing now would shift the entries that the index k still
            // refers to.
            finished.push_back(p.fd);
        }
        // These descriptors are already closed. Removing them keeps close_all from closing the
        // same number twice, when it might belong to something else in the process.
        std::erase_if(pending, [&](const Pending& p) {
            return std::find(finished.begin(), finished.end(), p.fd) != finished.end();
        });
        if (done) break;

        // fds[0] is the listening socket only if first_conn is 1. One connection is taken per
        // turn; any others still waiting make the next poll return at once.
        if (first_conn == 1 && fds[0].revents != 0) {
            sockaddr_storage peer{};
            socklen_t peer_len = sizeof peer;
            int conn = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (conn < 0) {
                // These errors concern a single connection or an interrupted call, so the loop
                // carries on. Any other accept failure ends it and is reported like a timeout.
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
                break;
            }
            if (!is_loopback_peer(peer)) {
                int flags = ::fcntl(conn, F_GETFL);
                if (flags >= 0) ::fcntl(conn, F_SETFL, flags & ~O_NONBLOCK);
                answer_and_close(conn, callback_error_response(403, "Forbidden"));
                continue;
            }
            pending.push_back({conn, Clock::now() + listener.read_timeout, {}});
        }
    }
    close_all();
    // The port stops answering before anyone hears the outcome.
    ::close(fd);

    // A callback that arrived for a superseded attempt is logged and dropped. Without a callback,
    // a cancel, the deadline and a socket failure share one message, sent only if this attempt is
    // still the current one.
    if (done) {
        if (listener.is_current(listener.generation)) {
            listener.on_callback(listener.generation, std::move(received));
        } else {
            debug_eprint(fmt::format("callback ignored: stale generation {}", listener.generation));
        }
    } else if (listener.is_current(listener.generation)) {
        debug_eprint(
            fmt::format("callback listener ended without success generation={} port={}", listener.generation, port));
        listener.on_callback(listener.generation, std::string(kSignInTimedOutMessage));
    }
}

}  // namespace tovalin
