// The sign-in callback listener over raw loopback sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>

#include "auth/listener.hpp"
#include "support/process.hpp"

namespace tovalin {
namespace {

// The one state the listeners here accept; a callback carrying another value, or none, is answered
// with an error page and leaves the attempt open.
const std::string kState(48, 'S');

// Returns a connected blocking socket that the caller must close, or -1 when the connection fails.
// Tests use that failure to see that the listening socket is gone, so the descriptor is closed
// here before returning.
int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Collects bytes until recv gives 0 (the peer closed) or -1 (an error or a receive timeout). It
// therefore returns only once the listener closes its side, unless the caller has set a timeout on
// the socket.
std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

// Sends the bytes (none: closes its writing side at once) and reads the whole answer.
std::string talk(std::uint16_t port, const std::string& bytes) {
    int fd = connect_to(port);
    if (fd < 0) return "(refused)";
    // MSG_NOSIGNAL turns a send to a peer that has already closed into an error return; without it
    // SIGPIPE would end the whole test program.
    if (!bytes.empty()) ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Ending the writing side gives the listener an end of stream with zero bytes read, a
    // different case from a silent client, which it has to time out.
    if (bytes.empty()) ::shutdown(fd, SHUT_WR);
    std::string reply = read_all(fd);
    ::close(fd);
    return reply;
}

// Runs the real listener on its own thread and gathers what it reports. The callbacks capture this
// object, so it must stay at one address and outlive the thread; the destructor's join guarantees
// the second.
struct RunningListener {
    explicit RunningListener(std::chrono::milliseconds deadline = std::chrono::seconds(120),
                             std::chrono::milliseconds read_timeout = std::chrono::milliseconds(300)) {
        auto socket = open_loopback_listener();
        EXPECT_TRUE(socket) << socket.error();
        port = socket->port;
        SignInListener l;
        l.expected_state = kState;
        l.cancel = cancel;
        // Generation 7 is the attempt started below. Clearing the flag makes that attempt stale
        // without a second generation having to exist.
        l.is_current = [this](std::uint64_t g) { return current.load() && g == 7; };
        l.on_callback = [this](std::uint64_t, CallbackOutcome outcome) {
            // This callback runs on the listener's thread while tests read the vector from theirs,
            // so both sides take the mutex.
            std::lock_guard lock(mutex);
            outcomes.push_back(std::move(outcome));
            changed.notify_all();
        };
        l.generation = 7;
        l.socket = *socket;
        l.deadline = deadline;
        l.read_timeout = read_timeout;
        l.poll_interval = std::chrono::milliseconds(50);
        thread = std::thread(run_sign_in_callback_listener, std::move(l));
    }
    // Raises the cancel flag before joining, so a test that leaves early does not wait for the
    // deadline. The joinable check covers tests where outcomes_after_end has already joined; a
    // thread still joinable at its destruction would terminate the process.
    ~RunningListener() {
        cancel->store(true);
        if (thread.joinable()) thread.join();
    }
    // Waits for the listener to end by itself, without cancelling it, then returns a copy of its
    // reports. Call it once per object: a second join would throw. With nothing to end the
    // listener, it blocks until the deadline, 120 seconds by default.
    std::vector<CallbackOutcome> outcomes_after_end() {
        thread.join();
        std::lock_guard lock(mutex);
        return outcomes;
    }

    std::uint16_t port = 0;
    // Shared with the listener through the pointer, so raising the flag here is seen on the other
    // thread.
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> current{true};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<CallbackOutcome> outcomes;
    std::thread thread;
};

std::string error_page(int status, const std::string& message) {
    return callback_error_response(status, message);
}

TEST(CallbackListener, AnswersEachRequestAndKeepsListeningUntilTheRightCallback) {
    RunningListener listener;
    const std::string long_target = "/" + std::string(5000, 'a');
    // One request on a connection of its own and the exact bytes expected back. The replies are
    // compared whole, so headers count too: the 82 in the escaped path's Content-Length is the
    // body's size after escaping, not before.
    struct Case {
        const char* name;
        std::string request;
        std::string reply;
    } cases[] = {
        {"root", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", callback_waiting_response()},
        {"query only", "GET ?x=1 HTTP/1.1\r\n\r\n", callback_waiting_response()},
        {"method alone", "GET\r\n\r\n", callback_waiting_response()},
        {"post", "POST /auth/callback?code=a&state=" + kState + " HTTP/1.1\r\n\r\n",
         error_page(400, "Only GET is supported")},
        {"lower-case get", "get / HTTP/1.1\r\n\r\n", error_page(400, "Only GET is supported")},
        {"script path reflected escaped", "GET /<script>'\"& HTTP/1.1\r\n\r\n",
         "HTTP/1.1 400 Error\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 82\r\nConnection: "
         "close\r\n\r\n<html><body><p>Unsupported path /&lt;script&gt;&#x27;&quot;&amp;</p></body></html>"},
        {"favicon", "GET /favicon.ico HTTP/1.1\r\n\r\n", error_page(400, "Unsupported path /favicon.ico")},
        {"no code", "GET /auth/callback?state=" + kState + " HTTP/1.1\r\n\r\n", error_page(400, "Missing code")},
        {"no state", "GET /auth/callback?code=abc HTTP/1.1\r\n\r\n", error_page(400, "Missing state")},
        {"zero bytes", "", error_page(400, "Invalid request")},
        {"wrong state", "GET /auth/callback?code=abc&state=nope HTTP/1.1\r\n\r\n", error_page(400, "State mismatch")},
        // Cut at 4096 bytes before it is judged, and still answered.
        {"over 4096 bytes", "GET " + long_target + " HTTP/1.1\r\n\r\n",
         error_page(400, "Unsupported path /" + std::string(4096 - 5, 'a'))},
    };
    // The rows share one listener, so each answer also shows that the rows before it did not end
    // it. In the oversized row, "GET /" takes 5 of the 4096 bytes kept, which leaves 4091 letters
    // in the echoed path.
    for (const auto& c : cases) EXPECT_EQ(talk(listener.port, c.request), c.reply) << c.name;
    {
        // The listener is still running here, so the vector is read under the lock. None of the
        // requests above may have produced a report.
        std::lock_guard lock(listener.mutex);
        EXPECT_TRUE(listener.outcomes.empty());
    }

    // A client that sends nothing is timed out; the attempt goes on.
    int slow = connect_to(listener.port);
    ASSERT_GE(slow, 0);
    // Nothing is sent and the connection stays open for writing, so this returns only after the
    // listener's 300 ms read timeout makes it answer and close.
    std::string timed_out = read_all(slow);
    ::close(slow);
    EXPECT_TRUE(timed_out.starts_with("HTTP/1.1 400 Error")) << timed_out;
    // This is the system's text for EAGAIN, the error a socket read gives when its receive timeout
    // runs out.
    EXPECT_NE(timed_out.find("Resource temporarily unavailable"), std::string::npos) << timed_out;

    EXPECT_EQ(talk(listener.port, "GET /auth/callback?code=abc&state=" + kState + " HTTP/1.1\r\n\r\n"),
              callback_success_response());
    // Only the matching callback can end the listener this soon, as the test has not raised the
    // cancel flag.
    auto outcomes = listener.outcomes_after_end();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(std::get<CallbackCode>(outcomes[0]), (CallbackCode{"abc", kState}));
    EXPECT_EQ(talk(listener.port, "GET / HTTP/1.1\r\n\r\n"), "(refused)");
}

// Whether every byte the client sent reached the listener's program: none waits unacknowledged
// on the client's side, none unread on the listener's (/proc/net/tcp's queues).
bool all_sent_bytes_read(std::uint16_t server_port, int client) {
    sockaddr_in mine{};
    socklen_t len = sizeof mine;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &len);
    // Many sockets may share the server's port; the client's own port singles out this connection.
    const unsigned client_port = ntohs(mine.sin_port);
    // Left empty until a matching row is found, so a connection missing from the table is not
    // mistaken for one with empty queues.
    std::optional<unsigned long> unacked, unread;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // The first line holds column titles.
    std::getline(table, line);
    while (std::getline(table, line)) {
        unsigned local_port = 0, remote_port = 0;
        unsigned long tx = 0, rx = 0;
        // Both ends live on this machine, so the connection has two rows with the ports swapped.
        // Ports and queue sizes are hexadecimal, and the starred fields are skipped and not
        // counted, so a full match gives 4.
        if (std::sscanf(line.c_str(), "%*d: %*8x:%x %*8x:%x %*x %lx:%lx", &local_port, &remote_port, &tx, &rx) != 4)
            continue;
        if (local_port == client_port && remote_port == server_port) unacked = tx;
        if (local_port == server_port && remote_port == client_port) unread = rx;
    }
    return unacked == 0ul && unread == 0ul;
}

TEST(CallbackListener, ARequestLineInTwoPacketsIsReadWhole) {
    RunningListener listener;
    int fd = connect_to(listener.port);
    ASSERT_GE(fd, 0);
    // The cut falls inside the name of the state parameter, so a listener that judged the first
    // packet alone would find no state in it.
    const std::string head = "GET /auth/callback?code=abc&sta";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    // The listener has taken the first part in before the rest is sent.
    ASSERT_TRUE(testing::eventually([&] { return all_sent_bytes_read(listener.port, fd); }, std::chrono::seconds(10)));
    const std::string rest = "te=" + kState + " HTTP/1.1\r\n\r\n";
    ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    EXPECT_EQ(read_all(fd), callback_success_response());
    ::close(fd);
    auto outcomes = listener.outcomes_after_end();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(std::get<CallbackCode>(outcomes[0]), (CallbackCode{"abc", kState}));
}

TEST(CallbackListener, IdleConnectionsDoNotHoldTheCallbackBack) {
    // Idle connections would be waited for ten minutes each.
    RunningListener listener(std::chrono::seconds(1200), std::chrono::seconds(600));
    std::vector<int> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(connect_to(listener.port));
        ASSERT_GE(idle.back(), 0);
    }
    int fd = connect_to(listener.port);
    ASSERT_GE(fd, 0);
    // Bounds each receive to 30 seconds, so a listener stuck on an idle connection shows up as a
    // failed comparison and not as a hanging test.
    timeval bound{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    const std::string request = "GET /auth/callback?code=abc&state=" + kState + " HTTP/1.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    EXPECT_EQ(read_all(fd), callback_success_response());
    ::close(fd);
    // The idle sockets are closed only after the callback has been answered, which keeps them open
    // during the whole exchange.
    for (int c : idle) ::close(c);
    auto outcomes = listener.outcomes_after_end();
    ASSERT_EQ(outcomes.size(), 1u);
}

TEST(CallbackListener, CancelEndsItQuietlyOnceTheAttemptIsStale) {
    RunningListener listener;
    ASSERT_EQ(talk(listener.port, "GET / HTTP/1.1\r\n\r\n"), callback_waiting_response());
    // The attempt is made stale before the flag is raised, so whenever the listener notices the
    // cancel, is_current already gives false and nothing is reported.
    listener.current = false;
    auto cancelled_at = std::chrono::steady_clock::now();
    listener.cancel->store(true);
    auto outcomes = listener.outcomes_after_end();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cancelled_at);
    // The time is printed for information; no limit is asserted, so a slow machine cannot fail the
    // test.
    std::printf("listener ended %lld ms after cancel\n", static_cast<long long>(took.count()));
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(talk(listener.port, "GET / HTTP/1.1\r\n\r\n"), "(refused)");
}

TEST(CallbackListener, TheDeadlineReportsItsTextOnce) {
    RunningListener listener(std::chrono::milliseconds(200));
    auto outcomes = listener.outcomes_after_end();
    ASSERT_EQ(outcomes.size(), 1u);
    // The outcome holds either a code or an error text; std::get throws if it is the other one.
    EXPECT_EQ(std::get<std::string>(outcomes[0]), "Sign-in timed out or was cancelled.");
    EXPECT_EQ(talk(listener.port, "GET / HTTP/1.1\r\n\r\n"), "(refused)");
}

TEST(CallbackListener, AMatchingCallbackAfterTheGenerationMovedIsAnsweredButDropped) {
    RunningListener listener;
    // The state in the request still matches, so the browser gets the success page; being stale
    // affects only the report, which must not arrive.
    listener.current = false;
    EXPECT_EQ(talk(listener.port, "GET /auth/callback?code=abc&state=" + kState + " HTTP/1.1\r\n\r\n"),
              callback_success_response());
    EXPECT_TRUE(listener.outcomes_after_end().empty());
}

}  // namespace
}  // namespace tovalin
