#include <gtest/gtest.h>

#include <sstream>

#include "core/crash_report.hpp"
#include "core/json_read.hpp"
#include "standin/standin.hpp"
#include "support/net_env.hpp"

namespace tovalin {
namespace {

using namespace std::chrono_literals;

TEST(SentryDsn, ParsesTheDsnForms) {
    struct Row {
        const char* text;
        bool valid;
        const char* envelope;
    };
    const Row rows[] = {
        {"https://abc123@o1.ingest.example.io/42", true, "https://o1.ingest.example.io/api/42/envelope/"},
        {"http://key:legacy@127.0.0.1:9000/sub/path/7", true, "http://127.0.0.1:9000/sub/path/api/7/envelope/"},
        {"https://key@[::1]:8443/5", true, "https://[::1]:8443/api/5/envelope/"},
        {"https://host/42", false, ""},
        {"https://@host/42", false, ""},
        {"https://key@host/", false, ""},
        {"https://key@host", false, ""},
        {"ftp://key@host/1", false, ""},
        {"https://key@host:99999/1", false, ""},
        {"not a dsn", false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        auto dsn = parse_sentry_dsn(row.text);
        ASSERT_EQ(dsn.has_value(), row.valid);
        if (dsn) EXPECT_EQ(dsn->envelope_url(), row.envelope);
    }
}

TEST(SentryDsn, EnvironmentValueIsTrimmedAndBlankLeavesReportingOff) {
    EXPECT_FALSE(sentry_dsn_from_env(nullptr));
    EXPECT_FALSE(sentry_dsn_from_env(""));
    EXPECT_FALSE(sentry_dsn_from_env(" \t\n "));
    EXPECT_FALSE(sentry_dsn_from_env("https://key@host/\xff"));
    auto trimmed = sentry_dsn_from_env("  https://key@host.example/42 \n");
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->to_string(), "https://key@host.example/42");
    // White space in the Unicode sense: no-break, em and ideographic spaces, a line separator.
    EXPECT_FALSE(sentry_dsn_from_env("\xC2\xA0\xE3\x80\x80"));
    auto unicode = sentry_dsn_from_env("\xE2\x80\x83https://key@host.example/42\xC2\xA0\xE2\x80\xA8");
    ASSERT_TRUE(unicode);
    EXPECT_EQ(unicode->to_string(), "https://key@host.example/42");

    EXPECT_FALSE(start_crash_reporting(nullptr));
    EXPECT_FALSE(start_crash_reporting("   "));
    EXPECT_FALSE(start_crash_reporting("no dsn here"));
    EXPECT_FALSE(crash_reporting_enabled());
    crash_report_panic("ignored", "x.cpp:1", 10ms);  // off: nothing to do, returns at once
}

class CrashReporterTest : public test::NetTest {};

TEST_F(CrashReporterTest, PanicEnvelopeReachesTheEnvelopeEndpoint) {
    standin::StandIn receiver;
    ASSERT_TRUE(receiver.start());
    receiver.route("POST", "/relay/api/42/envelope/",
                   [](const standin::RecordedRequest&) { return standin::Reply::json(200, R"({"id":"x"})"); });
    auto dsn =
        sentry_dsn_from_env(("  http://pubkey@127.0.0.1:" + std::to_string(receiver.port()) + "/relay/42  ").c_str());
    ASSERT_TRUE(dsn);
    {
        CrashReporter reporter(*dsn, CrashReporterOptions::defaults());
        EXPECT_EQ(reporter.options().traces_sample_rate, 0.1);
        reporter.capture_panic("index out of range", "src/pet.cpp:10");
        EXPECT_TRUE(reporter.flush(5s));
    }
    ASSERT_EQ(receiver.requests().size(), 1u);
    const auto requests = receiver.requests();
    const auto& sent = requests[0];
    EXPECT_EQ(sent.path, "/relay/api/42/envelope/");
    EXPECT_EQ(sent.header("x-sentry-auth"),
              "Sentry sentry_version=7, sentry_client=tovalin-desktop/2.3.5, sentry_key=pubkey");
    EXPECT_EQ(sent.header("content-type"), "application/x-sentry-envelope");

    std::istringstream lines(sent.body);
    std::string header_line, item_line, payload_line;
    std::getline(lines, header_line);
    std::getline(lines, item_line);
    std::getline(lines, payload_line);
    auto header = parse_json_strict(header_line);
    auto item = parse_json_strict(item_line);
    auto event = parse_json_strict(payload_line);
    ASSERT_TRUE(header && item && event);
    EXPECT_EQ((*item)["type"], "event");
    EXPECT_EQ((*item)["length"], payload_line.size());
    EXPECT_EQ((*header)["event_id"], (*event)["event_id"]);
    EXPECT_EQ((*event)["release"], "tovalin-desktop@2.3.5");
    EXPECT_EQ((*event)["environment"], "production");
    EXPECT_EQ((*event)["level"], "fatal");
    EXPECT_EQ((*event)["exception"]["values"][0]["value"], "index out of range");
}

}  // namespace
}  // namespace tovalin
