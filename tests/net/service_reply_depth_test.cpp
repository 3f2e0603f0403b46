// Service replies nested too deeply, served by the stand-in over loopback HTTP: the strict
// reader refuses each with its text before anything recursive touches the value, and a real
// reader of service replies (the update feed) reports that refusal.
#include <gtest/gtest.h>

#include <string>

#include "core/http/client.hpp"
#include "core/json_read.hpp"
#include "standin/standin.hpp"
#include "support/net_env.hpp"
#include "updates/feed.hpp"

namespace tovalin {
namespace {

using standin::Reply;
using standin::StandIn;

class ServiceReplyDepthTest : public test::NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        ASSERT_TRUE(server.start());
    }
    // The body of `path` as the client of `purpose` receives it.
    std::optional<HttpResponse> fetch(HttpPurpose purpose, const std::string& path, std::string body) {
        server.queue("GET", path, Reply::json(200, std::move(body)));
        auto client = build_http_client(HttpClientConfig::for_purpose(purpose, false));
        EXPECT_TRUE(client);
        auto reply = request_from_url(*client, "GET", server.url(path)).send();
        EXPECT_TRUE(reply) << reply.error().message;
        return reply ? std::optional<HttpResponse>(std::move(*reply)) : std::nullopt;
    }
    StandIn server;
};

std::string nested(std::size_t levels, const std::string& inner = "") {
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

TEST_F(ServiceReplyDepthTest, TheStrictReaderRefusesRepliesNestedDeeperThan128Levels) {
    for (std::size_t levels : {128u, 129u, 50'000u, 1'000'000u}) {
        SCOPED_TRACE(levels);
        auto reply = fetch(HttpPurpose::public_list, "/pets.json", nested(levels));
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->body.size(), 2 * levels);
        auto value = parse_json_strict(reply->body);
        if (levels == 128) {
            EXPECT_TRUE(value) << json_error_text(value.error());
        } else {
            ASSERT_FALSE(value);
            // Refused at the 129th opening bracket, however deep the rest goes.
            EXPECT_EQ(json_error_text(value.error()), "recursion limit exceeded at line 1 column 129");
        }
    }
}

TEST_F(ServiceReplyDepthTest, TheUpdateFeedReaderReportsTheRefusal) {
    const std::string head = R"({"version":"2.3.6","notes":)";
    for (std::size_t levels : {128u, 50'000u}) {
        SCOPED_TRACE(levels);
        FeedReply feed{fetch(HttpPurpose::update_manifest, "/download/desktop/latest.json",
                             head + nested(levels, "\"x\"") + R"(,"platforms":{}})"),
                       ""};
        ASSERT_TRUE(feed.response);
        auto offer = read_update_offer(feed, "2.3.5", "key");
        ASSERT_FALSE(offer);
        EXPECT_EQ(offer.error(), "Invalid update feed: recursion limit exceeded at line 1 column " +
                                     std::to_string(head.size() + 128));
    }
}

}  // namespace
}  // namespace tovalin
