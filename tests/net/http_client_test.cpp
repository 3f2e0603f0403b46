#include <gtest/gtest.h>

#include <cstdlib>

#include "core/http/client.hpp"
#include "standin/standin.hpp"
#include "support/net_env.hpp"

namespace tovalin {
namespace {

using namespace std::chrono_literals;
using standin::Reply;
using standin::StandIn;

class HttpClientTest : public test::NetTest {
protected:
    // The base set-up runs first. A fatal failure here makes gtest skip the test body, so no test
    // runs against a server that did not start.
    void SetUp() override {
        NetTest::SetUp();
        ASSERT_TRUE(server.start());
    }
    StandIn server;

    HttpClient client(HttpPurpose purpose, bool use_proxy = false) {
        auto config = HttpClientConfig::for_purpose(purpose, use_proxy);
        // "pets.test" stands for a public host; it is served on the loopback interface.
        config.resolve = {"pets.test:" + std::to_string(server.port()) + ":127.0.0.1"};
        return *build_http_client(config);
    }
    // Reaches the same server as server.url(), but under a host name that is not loopback, which
    // is what the proxy and redirect rules look at.
    std::string public_url(std::string_view path) const {
        return "http://pets.test:" + std::to_string(server.port()) + std::string(path);
    }
};

TEST_F(HttpClientTest, PurposeTimeoutsAndInjectedDurationsEndSlowReplies) {
    struct Row {
        HttpPurpose purpose;
        std::chrono::seconds total;
        // nullopt expects the configuration to carry no separate connect limit.
        std::optional<std::chrono::seconds> connect;
        RedirectRule redirects;
    };
    const Row rows[] = {
        {HttpPurpose::account_api, 20s, 5s, RedirectRule::never},
        {HttpPurpose::public_list, 10s, std::nullopt, RedirectRule::except_to_loopback},
        {HttpPurpose::media_download, 300s, 10s, RedirectRule::never},
        {HttpPurpose::update_manifest, 8s, 5s, RedirectRule::never},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(http_purpose_name(row.purpose)));
        auto config = HttpClientConfig::for_purpose(row.purpose, false);
        EXPECT_EQ(config.timeouts.total, row.total);
        EXPECT_EQ(config.timeouts.connect, row.connect);
        EXPECT_EQ(config.redirects, row.redirects);

        // The same client with a short total time-out gives up on a reply that waits.
        config.timeouts.total = 300ms;
        // Only the total limit was shortened. A connect limit of 5 or 10 seconds stays as it was,
        // so the 300 ms total is the one that can end the request.
        auto short_client = build_http_client(config);
        ASSERT_TRUE(short_client);
        // A held reply goes out only after release_held(), so the request cannot end by being
        // answered.
        server.queue("GET", "/slow", Reply{.status = 200, .body = "{}", .hold = true});
        auto result = request_from_url(*short_client, "GET", server.url("/slow")).send();
        ASSERT_FALSE(result);
        // No response head has come when time runs out, so the failure belongs to the send stage
        // and not to the body stage.
        EXPECT_EQ(result.error().stage, HttpFailure::Stage::send);
        EXPECT_TRUE(result.error().timed_out);
        // Lets go of this row's reply before the next row queues its own under the same path.
        server.release_held();
    }
}

// Both variables are set with the overwrite flag, so a proxy configured in the surrounding
// environment cannot decide the outcome.
TEST_F(HttpClientTest, LoopbackBypassesADeadProxyWhileOtherHostsUseIt) {
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    ::setenv("all_proxy", "http://127.0.0.1:9", 1);
    server.queue("GET", "/ok", Reply::json(200, R"({"ok":true})"));

    // http_client_for also takes the URL because the route, direct or through the proxy, follows
    // from the host. This request succeeds only if the dead proxy is left out.
    auto direct =
        request_from_url(http_client_for(HttpPurpose::account_api, server.url("/ok")), "GET", server.url("/ok")).send();
    ASSERT_TRUE(direct) << direct.error().message;
    EXPECT_EQ(direct->status, 200);
    EXPECT_EQ(direct->body, R"({"ok":true})");

    // A public host goes through the proxy: dead proxy, failed send.
    auto via_dead = request_from_url(client(HttpPurpose::account_api, true), "GET", public_url("/ok")).send();
    ASSERT_FALSE(via_dead);
    EXPECT_EQ(via_dead.error().stage, HttpFailure::Stage::send);

    // With the stand-in as the proxy, the request arrives in proxy form.
    ::setenv("http_proxy", server.origin().c_str(), 1);
    // A client speaking to a proxy puts the whole URL in the request line, so the reply is queued
    // under that URL and not under "/list.json".
    server.queue("GET", "http://pets.test/list.json", Reply::json(200, "[]"));
    auto via_proxy =
        request_from_url(client(HttpPurpose::public_list, true), "GET", "http://pets.test/list.json").send();
    ASSERT_TRUE(via_proxy) << via_proxy.error().message;
    EXPECT_EQ(via_proxy->body, "[]");
    EXPECT_EQ(server.requests().back().path, "http://pets.test/list.json");
}

TEST_F(HttpClientTest, SharedClientsPerPurposeAndRoute) {
    // a and b differ in host spelling, port and path but share purpose and the direct route, so
    // they are one client. c differs in purpose and d in route. Nothing is sent here, so the
    // public host is not contacted.
    auto a = http_client_for(HttpPurpose::media_download, server.url("/a"));
    auto b = http_client_for(HttpPurpose::media_download, "http://localhost:1/b");
    auto c = http_client_for(HttpPurpose::update_manifest, server.url("/a"));
    auto d = http_client_for(HttpPurpose::media_download, "https://cdn.example.com/x");
    EXPECT_TRUE(a.same_client(b));
    EXPECT_FALSE(a.same_client(c));
    EXPECT_FALSE(a.same_client(d));
    EXPECT_FALSE(a.config().use_proxy);
    EXPECT_TRUE(d.config().use_proxy);
    EXPECT_EQ(d.config().label, "media proxy client");
}

TEST_F(HttpClientTest, RedirectsAreHandedBackExceptForPublicLists) {
    // account_api: the 3xx is the reply, its target is never asked for.
    server.queue("GET", "/moved", Reply::redirect(302, "/target"));
    auto account = request_from_url(client(HttpPurpose::account_api), "GET", server.url("/moved")).send();
    ASSERT_TRUE(account);
    EXPECT_EQ(account->status, 302);
    EXPECT_EQ(*header_value(account->headers, "location"), "/target");
    // One request in the record means that "/target" was not fetched.
    EXPECT_EQ(server.requests().size(), 1u);

    // public_list follows to a public host, dropping the credentials of the first host.
    server.queue("GET", "/pack.json", Reply::redirect(301, public_url("/real.json")));
    server.queue("GET", "/real.json", Reply::json(200, R"({"pets":[]})"));
    // The first request goes to the loopback host and the redirect leads to pets.test. One server
    // answers for both names, but the client sees two hosts, and so the header must not travel on.
    auto followed = request_from_url(client(HttpPurpose::public_list), "GET", server.url("/pack.json"))
                        .header("authorization", "Bearer secret")
                        .send();
    ASSERT_TRUE(followed) << followed.error().message;
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(followed->body, R"({"pets":[]})");
    EXPECT_EQ(followed->url, public_url("/real.json"));
    // The last recorded request is the one for "/real.json", the second hop.
    EXPECT_FALSE(server.requests().back().has_header("authorization"));

    // …but not to a loopback host, at any hop, nor to another scheme.
    for (std::string target :
         {"http://localhost:" + std::to_string(server.port()) + "/x",
          "http://[::1]:" + std::to_string(server.port()) + "/x", std::string("ftp://pets.test/x")}) {
        SCOPED_TRACE(target);
        server.queue("GET", "/hop1", Reply::redirect(302, public_url("/hop2")));
        // The first hop leads to a public host and is followed. The second carries the forbidden
        // target, so its 307 is handed back as a successful reply, not as an error.
        server.queue("GET", "/hop2", Reply::redirect(307, target));
        // The record already holds requests from earlier parts and rounds, so only the growth is
        // compared: one for "/hop1", one for "/hop2", none for the target.
        std::size_t before = server.requests().size();
        auto stopped = request_from_url(client(HttpPurpose::public_list), "GET", public_url("/hop1")).send();
        ASSERT_TRUE(stopped) << stopped.error().message;
        EXPECT_EQ(stopped->status, 307);
        EXPECT_EQ(server.requests().size(), before + 2);
    }
}

TEST_F(HttpClientTest, RedirectLoopsStopAfterTenHops) {
    // A route answers each request to the path, as a loop needs, where a queued reply is spent by
    // one request.
    server.route("GET", "/loop",
                 [&](const standin::RecordedRequest&) { return Reply::redirect(302, public_url("/loop")); });
    auto result = request_from_url(client(HttpPurpose::public_list), "GET", public_url("/loop")).send();
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("too many redirects"), std::string::npos);
    // The first request is not a hop, hence the plus one: a limit of 10 hops gives 11 requests.
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kMaxRedirectHops + 1));
}

TEST_F(HttpClientTest, BodiesAreCappedAndBrokenBodiesFailAfterTheHead) {
    auto config = HttpClientConfig::for_purpose(HttpPurpose::account_api, false);
    // 1 << 20 is 1048576 bytes, small enough to overrun quickly.
    config.max_body_bytes = 1 << 20;
    auto capped = *build_http_client(config);

    Reply endless{.status = 200};
    // This body has no end within reach, so the cap has to stop the read. The head came before
    // that, which is why the failure still carries status 200.
    endless.stream_bytes = SIZE_MAX;
    server.queue("GET", "/endless", endless);
    auto result = request_from_url(capped, "GET", server.url("/endless")).send();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().stage, HttpFailure::Stage::body);
    EXPECT_EQ(result.error().status, 200);
    EXPECT_NE(result.error().message.find("exceeds"), std::string::npos);

    Reply broken = Reply::json(200, std::string(4000, 'y'));
    // The connection breaks after 100 of the 4000 bytes, far below the cap, so this failure comes
    // from the cut and not from the size.
    broken.break_after = 100;
    server.queue("GET", "/broken", broken);
    result = request_from_url(capped, "GET", server.url("/broken")).send();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().stage, HttpFailure::Stage::body);

    // Streaming hands the body over in chunks under the same cap.
    Reply sized{.status = 200};
    sized.stream_bytes = 100000;
    server.queue("GET", "/sized", sized);
    std::size_t got = 0;
    std::uint16_t head_status = 0;
    // The first callback gets the head, the second the pieces of the body. got adds up their
    // sizes, since the number of chunks is not fixed.
    auto streamed = request_from_url(capped, "GET", server.url("/sized"))
                        .send_streaming({[&](const HttpResponseHead& head) {
                                             head_status = head.status;
                                             return true;
                                         },
                                         [&](std::string_view chunk) {
                                             got += chunk.size();
                                             return true;
                                         }});
    ASSERT_TRUE(streamed) << streamed.error().message;
    EXPECT_EQ(head_status, 200);
    EXPECT_EQ(got, 100000u);
    // The chunks went to the callback, so the returned response keeps no second copy.
    EXPECT_TRUE(streamed->body.empty());
}

// A declared length past the cap is refused at the head, before a byte of the body is taken;
// one at the cap is read whole, and so is a body of no declared length that ends at the cap.
TEST_F(HttpClientTest, ALengthPastTheCapIsRefusedBeforeItsBody) {
    auto config = HttpClientConfig::for_purpose(HttpPurpose::public_list, false);
    config.max_body_bytes = 1 << 20;
    auto capped = *build_http_client(config);
    // The sizes lie on both sides of the limit: 1048576 bytes pass and 1048577 do not, whether the
    // length is declared or not.
    struct Case {
        const char* what;
        std::size_t bytes;
        bool chunked;
        bool accepted;
    };
    for (const Case& c :
         {Case{"declared past the cap", (1u << 20) + 1, false, false},
          Case{"declared at the cap", 1u << 20, false, true}, Case{"chunked to the cap", 1u << 20, true, true},
          Case{"chunked past the cap", (1u << 20) + 1, true, false}}) {
        Reply reply{.status = 200};
        reply.stream_bytes = c.bytes;
        // Without a declared length the client can learn the size only by reading.
        if (!c.chunked) reply.declared_length = c.bytes;
        server.queue("GET", "/sized", reply);
        // Both counters start afresh for each case. The callbacks use the comma operator to count
        // first and then return true.
        std::size_t heads = 0, got = 0;
        auto streamed = request_from_url(capped, "GET", server.url("/sized"))
                            .send_streaming({[&](const HttpResponseHead&) { return ++heads, true; },
                                             [&](std::string_view chunk) { return got += chunk.size(), true; }});
        EXPECT_EQ(streamed.has_value(), c.accepted) << c.what;
        if (!c.accepted) {
            ASSERT_FALSE(streamed);
            EXPECT_EQ(streamed.error().message, "reply body exceeds 1048576 bytes") << c.what;
            EXPECT_EQ(streamed.error().status, 200) << c.what;
            // A sum of zero means neither callback ran. The chunked case is exempt, because its
            // excess shows only after the head and earlier chunks were handed over.
            if (!c.chunked) EXPECT_EQ(heads + got, 0u) << c.what << ": refused only after reading";
        }
        // The first reply is spent, so it is queued again. The buffered send() must draw the line
        // at the same byte as the streaming one.
        server.queue("GET", "/sized", reply);
        auto whole = request_from_url(capped, "GET", server.url("/sized")).send();
        EXPECT_EQ(whole.has_value(), c.accepted) << c.what;
        if (whole) EXPECT_EQ(whole->body.size(), c.bytes) << c.what;
    }
}

TEST_F(HttpClientTest, BuilderErrorsFailBeforeAnythingIsSent) {
    auto c = client(HttpPurpose::account_api);
    // A line break is not allowed in a header value. The builder chain carries on, and the error
    // comes out of send().
    auto bad_value = request_from_url(c, "POST", server.url("/x")).header("authorization", "Bearer a\nb").send();
    ASSERT_FALSE(bad_value);
    EXPECT_EQ(bad_value.error().stage, HttpFailure::Stage::send);
    // The message must not quote the refused value, since an authorization header holds a
    // credential.
    EXPECT_EQ(bad_value.error().message.find("a\nb"), std::string::npos);
    auto bad_url = request_from_url(c, "GET", "not a url").send();
    ASSERT_FALSE(bad_url);
    auto bad_name = request_from_url(c, "GET", server.url("/x")).header("bad name", "v").send();
    ASSERT_FALSE(bad_name);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, HttpsWorksThroughTheTestCaAndIsRefusedWithoutIt) {
    auto ca = test::make_test_ca(m_dir);
    // The fixture's own server speaks plain HTTP, so this test starts a second one with the
    // certificate and key made for it.
    StandIn tls_server(standin::TlsFiles{ca.server_cert.string(), ca.server_key.string()});
    ASSERT_TRUE(tls_server.start());
    // rfind with start position 0 can match only at the front, so this is a prefix test.
    ASSERT_EQ(tls_server.origin().rfind("https://", 0), 0u);
    tls_server.route("GET", "/media.webp", [](const standin::RecordedRequest&) {
        Reply r{.status = 200, .body = "RIFF"};
        r.content_type = "image/webp";
        return r;
    });

    // This client does not know the test CA. The TLS handshake fails before any response head, so
    // the stage is send.
    auto without = request_from_url(client(HttpPurpose::media_download), "GET", tls_server.url("/media.webp")).send();
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error().stage, HttpFailure::Stage::send);

    auto config = HttpClientConfig::for_purpose(HttpPurpose::media_download, false);
    // The added CA file is what sets this client apart from the refused one, so the success below
    // is due to it.
    config.extra_ca_file = ca.ca_cert.string();
    auto trusted = *build_http_client(config);
    auto with = request_from_url(trusted, "GET", tls_server.url("/media.webp")).send();
    ASSERT_TRUE(with) << with.error().message;
    EXPECT_EQ(with->status, 200);
    EXPECT_EQ(with->body, "RIFF");
}

}  // namespace
}  // namespace tovalin
