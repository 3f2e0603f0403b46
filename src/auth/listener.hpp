#pragma once
// The loopback sign-in callback listener: a minimal HTTP/1.1 server on 127.0.0.1 that waits for
// the browser to come back to /auth/callback with `code` and `state`, one plain thread per
// sign-in attempt. It owns its socket and flags; it reaches the session only through the two
// actions it is given.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"

namespace tovalin {

inline constexpr std::string_view kSignInTimedOutMessage = "Sign-in timed out or was cancelled.";
inline constexpr std::size_t kCallbackReadLimit = 4096;
// Connections read at the same time; more wait in the accept queue.
inline constexpr std::size_t kCallbackConnectionsAtOnce = 16;

struct CallbackCode {
    std::string code;
    std::string state;
    bool operator==(const CallbackCode&) const = default;
};

// What the listener hands on: the code and state of a matching callback, or why it gave up.
using CallbackOutcome = std::variant<CallbackCode, std::string>;

// One request read from a connection, judged.
struct CallbackRequest {
    enum class Kind { waiting_page, error, callback };
    Kind kind = Kind::error;
    std::string message;  // error
    CallbackCode callback;
};

CallbackRequest parse_callback_request(std::string_view bytes);

// Whole HTTP responses, byte for byte.
std::string callback_waiting_response();
std::string callback_success_response();
// The message HTML-escaped into the error page.
std::string callback_error_response(int status, std::string_view message);

// A listening socket on 127.0.0.1 with a port chosen by the system: non-blocking, close-on-exec
// (a browser started by the opener never inherits it).
struct LoopbackSocket {
    int fd = -1;
    std::uint16_t port = 0;
};
Result<LoopbackSocket> open_loopback_listener();

struct SignInListener {
    std::string expected_state;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::function<bool(std::uint64_t)> is_current;
    std::function<void(std::uint64_t, CallbackOutcome)> on_callback;
    std::uint64_t generation = 0;
    LoopbackSocket socket;
    std::chrono::milliseconds deadline{std::chrono::seconds(600)};
    std::chrono::milliseconds read_timeout{std::chrono::seconds(5)};
    std::chrono::milliseconds poll_interval{50};
};

// Serves until a matching callback, the deadline, the cancel flag or a failing accept; closes
// the socket before it returns.
void run_sign_in_callback_listener(SignInListener listener);

}  // namespace tovalin
