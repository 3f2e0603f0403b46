#include "web_api/authorized_request.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "core/runtime.hpp"
#include "standin/standin.hpp"
#include "support/net_env.hpp"

// POSIX leaves this declaration to the program; it is passed on so the child gets the same
// environment.
extern char** environ;

namespace tovalin {
namespace {

using namespace std::chrono_literals;
using standin::Reply;
using standin::StandIn;
using Kind = ActionApiError::Kind;

// Gives each test a freshly started server with no queued replies or recorded requests. The base
// class is set up first, and a server that fails to start keeps the test body from running.
class AuthorizedRequestTest : public test::NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        ASSERT_TRUE(server.start());
    }
    StandIn server;
};

TEST_F(AuthorizedRequestTest, OutcomeTable) {
    struct Row {
        const char* name;
        Reply reply;
        std::optional<ActionApiError> error;  // nullopt: success
    };
    // A 401 normally means not signed in, but this one breaks off in the middle of its body. It
    // must be reported as an invalid response, so the body has to be read before the status
    // decides.
    Reply broken_401 = Reply::json(401, std::string(5000, 'z'));
    broken_401.break_after = 10;
    // For 402, a missing or null figure counts as 0 and a negative one is raised to 0, so a
    // balance of -3 is reported as 0. A body that is not strict JSON, repeats a key or holds a
    // fraction such as 2.5 falls back to the plain HTTP error.
    const Row rows[] = {
        {"401", Reply::json(401, R"({"error":"expired"})"), ActionApiError::not_signed_in()},
        {"401 cut off", broken_401, ActionApiError::invalid_response()},
        {"402 figures", Reply::json(402, R"({"requiredCredits":5,"balance":-3,"extra":[1]})"),
         ActionApiError::payment_required(5, 0)},
        {"402 empty object", Reply::json(402, "{}"), ActionApiError::payment_required(0, 0)},
        {"402 nulls", Reply::json(402, R"({"requiredCredits":null,"balance":7})"),
         ActionApiError::payment_required(0, 7)},
        {"402 fraction", Reply::json(402, R"({"requiredCredits":2.5})"), ActionApiError::http(402)},
        {"402 not json", Reply::json(402, "payment required"), ActionApiError::http(402)},
        {"402 trailing", Reply::json(402, R"({"balance":1} x)"), ActionApiError::http(402)},
        {"402 duplicate", Reply::json(402, R"({"balance":1,"balance":2})"), ActionApiError::http(402)},
        {"500", Reply::json(500, R"({"data":{}})"), ActionApiError::http(500)},
        {"302", Reply::redirect(302, "/elsewhere"), ActionApiError::http(302)},
        {"204", Reply{.status = 204}, ActionApiError::invalid_response()},
        {"200 empty", Reply::json(200, ""), ActionApiError::invalid_response()},
        {"200 not json", Reply::json(200, "<html>oops</html>"), ActionApiError::invalid_response()},
        {"200 trailing", Reply::json(200, R"({"data":1}{"data":2})"), ActionApiError::invalid_response()},
        {"200 json", Reply::json(200, " {\"data\":{\"taskId\":\"t1\"}} \n"), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row queues one reply and sends one request, so the rows stay in step on the shared
        // server.
        server.queue("POST", "/api/desktop/action-gen", row.reply);
        auto result = send_authorized_json_request_blocking(server.url("/api/desktop/action-gen"),
                                                            Json{{"petId", "p1"}}, "tok-123");
        if (row.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *row.error) << action_api_error_text(result.error());
        } else {
            ASSERT_TRUE(result) << action_api_error_text(result.error());
            EXPECT_EQ((*result)["data"]["taskId"], "t1");
        }
    }
    // The request itself: the token in its header only, one JSON content type, a compact body.
    auto sent = server.requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.header("authorization"), "Bearer tok-123");
    EXPECT_EQ(sent.header("content-type"), "application/json");
    EXPECT_EQ(sent.body, R"({"petId":"p1"})");
    EXPECT_EQ(sent.path.find("tok-123"), std::string::npos);
}

TEST_F(AuthorizedRequestTest, NetworkFailuresAndBadTokens) {
    // A port nobody listens on.
    StandIn closed;
    ASSERT_TRUE(closed.start());
    std::string dead_url = closed.url("/api/desktop/task-poll");
    // Starting and stopping a second server yields a well-formed address whose port was free a
    // moment ago, so the connection is refused.
    closed.stop();
    auto refused = send_authorized_json_request_blocking(dead_url, Json::object(), "tok");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ActionApiError::network());

    // A line feed cannot stand in a header value. The error is the same as for a lost connection,
    // but the empty request list below shows that this request never left the program.
    auto bad_token = send_authorized_json_request_blocking(server.url("/x"), Json::object(), "line\nfeed");
    ASSERT_FALSE(bad_token);
    EXPECT_EQ(bad_token.error(), ActionApiError::network());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AuthorizedRequestTest, AwaitableFormRunsOnTheRuntime) {
    Runtime runtime(2, 2);
    server.queue("POST", "/api/desktop/task-poll", Reply::json(200, R"({"data":null})"));
    auto future = asio::co_spawn(
        runtime.io(),
        send_authorized_json_request(runtime, server.url("/api/desktop/task-poll"), Json{{"b", 1}, {"a", 2}}, "tok"),
        asio::use_future);
    // Blocks the test's thread while the coroutine runs on the runtime's threads.
    auto result = future.get();
    ASSERT_TRUE(result);
    EXPECT_TRUE((*result)["data"].is_null());
    // The keys were given as b, a and arrive as a, b: the JSON object keeps them sorted, so the
    // body does not depend on insertion order.
    EXPECT_EQ(server.requests().back().body, R"({"a":2,"b":1})");
    runtime.stop();
}

TEST(StandInProgram, ServesAndLogsRequests) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's writing end, and its copy of the reading end
    // is closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string exe = std::string(TOVALIN_BINARY_DIR) + "/tovalin-standin";
    // The array points into exe, which must therefore stay unchanged until the spawn call returns.
    char* argv[] = {exe.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent has closed its writing end, so if the child exits early, reading gives end of
    // file instead of blocking.
    FILE* lines = ::fdopen(out[0], "r");
    char buf[512];
    // The program prints this line once it is listening, so waiting for it keeps the request below
    // from coming too early.
    ASSERT_NE(std::fgets(buf, sizeof buf, lines), nullptr);
    std::string first(buf);
    ASSERT_EQ(first.rfind("listening on http://127.0.0.1:", 0), 0u) << first;
    std::string origin = first.substr(13, first.size() - 14);

    auto client = *build_http_client(HttpClientConfig::for_purpose(HttpPurpose::account_api, false));
    auto reply = request_from_url(client, "GET", origin + "/api/unknown").send();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404);
    ASSERT_NE(std::fgets(buf, sizeof buf, lines), nullptr);
    EXPECT_EQ(std::string(buf), "GET /api/unknown -> 404\n");

    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Closing the stream also closes the pipe's reading end, which fdopen took over.
    std::fclose(lines);
    // True only if the program handled SIGTERM and exited by itself; a process ended by the signal
    // would give false.
    EXPECT_TRUE(WIFEXITED(status));
}

}  // namespace
}  // namespace tovalin
