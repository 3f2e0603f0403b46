#include "auth/listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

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

std::string ok_response(std::string_view body) {
    return fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
        "Connection: close\r\n\r\n{}",
        body.size(), body);
}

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

void sleep_interruptible(std::chrono::milliseconds interval) {
    // sleep_for resumes after signals on its own.
    std::this_thread::sleep_for(interval);
}

}  // namespace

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
        query = query.substr(0, query.find('?'));
    }
    std::map<std::string, std::string> params;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        std::string name = percent_decode_lenient(piece.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : percent_decode_lenient(piece.substr(eq + 1));
        if (!is_valid_utf8(name) || !is_valid_utf8(value)) continue;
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

Result<LoopbackSocket> open_loopback_listener() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("Could not start local sign-in listener on 127.0.0.1: {}", system_error_text(errno));
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
        int error = errno;
        ::close(fd);
        return fail("Could not start local sign-in listener on 127.0.0.1: {}", system_error_text(error));
    }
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

void run_sign_in_callback_listener(SignInListener listener) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = listener.socket.fd;
    const auto port = listener.socket.port;
    bool done = false;
    CallbackCode received;
    auto cancelled = [&] { return listener.cancel->load(std::memory_order_seq_cst); };

    while (!cancelled()) {
        if (std::chrono::steady_clock::now() - start >= listener.deadline) break;
        sockaddr_storage peer{};
        socklen_t peer_len = sizeof peer;
        int conn = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
        if (conn < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                sleep_interruptible(listener.poll_interval);
                continue;
            }
            break;
        }
        if (!is_loopback_peer(peer)) {
            answer_and_close(conn, callback_error_response(403, "Forbidden"));
            continue;
        }

        std::string response;
        auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(listener.read_timeout).count();
        timeval tv{static_cast<time_t>(timeout / 1000000), static_cast<suseconds_t>(timeout % 1000000)};
        CallbackRequest request;
        if (::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
            request.message = system_error_text(errno);
        } else {
            char buffer[kCallbackReadLimit];
            ssize_t n;
            do {
                n = ::recv(conn, buffer, sizeof buffer, 0);
            } while (n < 0 && errno == EINTR);
            if (n < 0) {
                request.message = system_error_text(errno);
            } else {
                request = parse_callback_request(std::string_view(buffer, static_cast<std::size_t>(n)));
            }
        }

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
                conn = -1;
                done = true;
                received = std::move(request.callback);
                break;
        }
        if (done) break;
        answer_and_close(conn, response);
    }
    // The port stops answering before anyone hears the outcome.
    ::close(fd);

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
