// Clip media downloads from the stand-in over HTTPS through the real client: the URL rule,
// statuses and redirects, untrusted and unreachable servers, the byte limit on the announced
// length and while streaming, bodies cut short, and the "downloading" reports.
#include <gtest/gtest.h>

#include <asio/use_future.hpp>

#include "action_lifecycle/runtime.hpp"
#include "local_clips/download.hpp"
#include "local_clips/runtime_port.hpp"
#include "standin/standin.hpp"
#include "support/action_test_env.hpp"
#include "support/app_harness.hpp"
#include "support/fakes.hpp"
#include "support/net_env.hpp"

namespace tovalin {
namespace {

namespace fs = std::filesystem;
using standin::Reply;
using standin::StandIn;

// Small on purpose: 1,000 bytes pass and 1,001 fail, so both sides of the limit are cheap to send.
// Tests with larger bodies pass a limit of 1 << 20 instead.
constexpr std::uint64_t kLimit = 1000;
constexpr const char* kTooLarge = "Clip archive is too large.";

// The directory is created first because each CA gets its own folder under the test home; a second
// CA in another folder leaves the first one's files alone.
test::TestCa make_ca(const fs::path& dir) {
    fs::create_directories(dir);
    return test::make_test_ca(dir);
}

Reply body_reply(std::string body) {
    Reply r{200, {}, std::move(body)};
    r.content_type = "application/zip";
    return r;
}

// Member order matters: members are built top to bottom, so the home exists before the CA writes
// into it, and the CA's files exist before the server takes their paths. Moving one above its
// source would read an object not yet built.
struct MediaDownload : ::testing::Test {
    testing::AppHarness h;
    test::TestCa ca = make_ca(h.home.root() / "ca");
    StandIn server{standin::TlsFiles{ca.server_cert.string(), ca.server_key.string()}};
    std::shared_ptr<testing::RecordingClipRuntime> runtime = std::make_shared<testing::RecordingClipRuntime>();

    void SetUp() override {
        ASSERT_TRUE(server.start());
        // The fake's state carries the same attempt id, "a1", that context() puts into each
        // download, and is already in the downloading phase.
        runtime->state = {"a1", ActionPhase::Downloading};
        provide_clip_runtime_port(h.app, runtime);
    }

    MediaDownloadContext context(bool reports = true) {
        MediaDownloadContext c{&h.app, "a1", "p1", "wave", reports};
        c.client_for = [ca = ca.ca_cert.string()](HttpPurpose purpose, std::string_view) {
            auto config = HttpClientConfig::for_purpose(purpose, false);
            config.extra_ca_file = ca;
            config.timeouts = {std::chrono::seconds(20), std::chrono::seconds(5)};
            return *build_http_client(config);
        };
        return c;
    }

    // Runs the coroutine on the runtime's io context and blocks the test thread on the future, so
    // the io context has to be run by another thread. On return the coroutine has finished, and
    // the tests can inspect what it left behind.
    Result<std::string> download(const std::string& url, bool reports = true, std::uint64_t limit = kLimit) {
        return asio::co_spawn(h.runtime.io(), download_media_bytes(context(reports), url, kTooLarge, limit),
                              asio::use_future)
            .get();
    }

    // Picks the download reports out of everything applied to the fake, in the order applied;
    // events of other kinds are skipped.
    std::vector<ev::Download> downloads() const {
        std::vector<ev::Download> out;
        for (const auto& e : runtime->applied)
            if (const auto* d = std::get_if<ev::Download>(&e)) out.push_back(*d);
        return out;
    }
    std::size_t requests_for(std::string_view path) const {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.path == path;
        return n;
    }
};

TEST_F(MediaDownload, OnlyHttpsUrlsAreAsked) {
    // The route would answer with a good body, so a failure below comes from the URL rule and not
    // from a missing reply.
    server.route("GET", "/m.zip", [](const auto&) { return body_reply("zip bytes"); });
    for (const std::string& url : {server.url("/m.zip").replace(0, 5, "http"), "HTTPS" + server.url("/m.zip").substr(5),
                                   std::string("ftp://127.0.0.1/m.zip")}) {
        auto got = download(url);
        ASSERT_FALSE(got) << url;
        EXPECT_EQ(got.error(), kDownloadNeedsHttpsText) << url;
    }
    // Checked before the padded URL is tried, since that one does reach the server. Spaces, tabs
    // and newlines around a URL are tolerated.
    EXPECT_TRUE(server.requests().empty());
    auto padded = download(" \t" + server.url("/m.zip") + "\n ");
    ASSERT_TRUE(padded) << padded.error();
    EXPECT_EQ(*padded, "zip bytes");
}

TEST_F(MediaDownload, RepliesAndTheirAnswers) {
    // Sets the announced length apart from the body. Announcing 1,001 with an empty body shows a
    // refusal based on the announcement alone; announcing 1,000 and sending 999 shows a short body
    // being noticed.
    auto announced = [](std::size_t length, std::string body) {
        Reply r = body_reply(std::move(body));
        r.declared_length = length;
        return r;
    };
    auto chunked = [](std::size_t bytes) {
        Reply r = body_reply("");
        if (bytes == 0) {
            r.chunked = true;
        } else {
            r.stream_bytes = bytes;
        }
        return r;
    };
    // The start report marks how far a reply got. Error statuses and bad announced lengths, 0
    // included, are refused before it; a chunked or truncated body fails only after it. An empty
    // body gives the same text as one over the limit, whether announced or found at the end of the
    // stream.
    struct Case {
        const char* name;
        Reply reply;
        std::string answer;  // the body, or the error with `fails`
        bool fails;
        bool reports_start;  // "downloading" at 0 was reported
    } cases[] = {
        {"404", Reply::json(404, "{}"), "Download failed (HTTP 404).", true, false},
        {"500", Reply::json(500, "{}"), "Download failed (HTTP 500).", true, false},
        {"302", Reply::redirect(302, "/elsewhere"), "Download failed (HTTP 302).", true, false},
        {"announced 0", body_reply(""), kTooLarge, true, false},
        {"announced limit + 1", announced(kLimit + 1, ""), kTooLarge, true, false},
        {"the limit", body_reply(std::string(kLimit, 'z')), std::string(kLimit, 'z'), false, true},
        {"chunked past the limit", chunked(kLimit + 1), kTooLarge, true, true},
        {"chunked, the limit", chunked(kLimit), std::string(kLimit, 'x'), false, true},
        {"chunked empty", chunked(0), kTooLarge, true, true},
        {"1,000 announced, 999 sent", announced(1000, std::string(999, 'y')), std::string(kDownloadIncompleteText),
         true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake keeps events across downloads, so without clearing, the previous case's start
        // report would be counted for this one.
        runtime->applied.clear();
        server.queue("GET", "/m.zip", c.reply);
        auto got = download(server.url("/m.zip"));
        if (c.fails) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.answer);
        } else {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, c.answer);
        }
        auto reported = downloads();
        EXPECT_EQ(!reported.empty() && reported.front().completed == 0, c.reports_start);
    }
    // The 302 case is answered with its status; its target must never have been requested.
    EXPECT_EQ(requests_for("/elsewhere"), 0u);
}

TEST_F(MediaDownload, UnreachableAndUntrustedServersFailWithTheTransportText) {
    // A server whose certificate the trusted CA did not sign.
    auto other = make_ca(h.home.root() / "other-ca");
    StandIn stranger(standin::TlsFiles{other.server_cert.string(), other.server_key.string()});
    ASSERT_TRUE(stranger.start());
    stranger.route("GET", "/m.zip", [](const auto&) { return body_reply("zip"); });
    // A port nothing listens on any more.
    StandIn gone(standin::TlsFiles{ca.server_cert.string(), ca.server_key.string()});
    ASSERT_TRUE(gone.start());
    // The URL is taken while the server still listens, because it contains the port; stopping then
    // leaves that port closed.
    std::string closed = gone.url("/m.zip");
    gone.stop();

    for (const std::string& url : {stranger.url("/m.zip"), closed}) {
        auto got = download(url);
        ASSERT_FALSE(got) << url;
        EXPECT_TRUE(got.error().starts_with("Download failed: ")) << got.error();
        // The prefix alone is not enough: some transport detail must follow it.
        EXPECT_GT(got.error().size(), std::string_view("Download failed: ").size());
    }
    // Neither server delivered a reply, so not even the report at 0 may appear.
    EXPECT_TRUE(downloads().empty());
}

TEST_F(MediaDownload, ReportsFollowTheBytesAndCanBeSwitchedOff) {
    // 64 KiB is far above kLimit, hence the explicit limit of 1 MiB in both downloads.
    Reply big = body_reply(std::string(64 * 1024, 'b'));
    server.queue("GET", "/m.zip", big);
    auto got = download(server.url("/m.zip"), true, 1 << 20);
    ASSERT_TRUE(got) << got.error();
    auto reported = downloads();
    ASSERT_GE(reported.size(), 2u);
    EXPECT_EQ(reported.front().completed, 0u);
    EXPECT_EQ(reported.front().total, 64u * 1024);
    // Strictly rising: a report that repeats the previous count fails here. With the checks on
    // both ends, the counts run from 0 to 65,536.
    for (std::size_t i = 1; i < reported.size(); ++i) EXPECT_GT(reported[i].completed, reported[i - 1].completed);
    EXPECT_EQ(reported.back().completed, 64u * 1024);
    std::size_t progress = 0;
    for (const auto& e : h.shell.events()) progress += e.name == "local-clip-progress";
    EXPECT_GE(progress, 1u);

    // The first download's events must go, because the check below wants the whole list empty and
    // not just the download reports.
    runtime->applied.clear();
    server.queue("GET", "/m.zip", big);
    ASSERT_TRUE(download(server.url("/m.zip"), false, 1 << 20));
    EXPECT_TRUE(runtime->applied.empty());
}

// The same downloads with the real action runtime and an attempt begun on the archive road.
struct MediaDownloadWithRuntime : test::ActionTestApp {
    test::TestCa ca;
    // Held by pointer because the certificate files exist only once SetUp has made the CA, which
    // in turn follows the base class's SetUp.
    std::unique_ptr<StandIn> server;

    void SetUp() override {
        test::ActionTestApp::SetUp();
        ca = make_ca(home.root() / "ca");
        server = std::make_unique<StandIn>(standin::TlsFiles{ca.server_cert.string(), ca.server_key.string()});
        ASSERT_TRUE(server->start());
        // The attempt has to be staged before it can begin processing. Both events use the id "a1"
        // that download() later reports under.
        ASSERT_TRUE(apply_lifecycle_event(
            *app, pet, "wave",
            ev::StageForProcessing{"a1", GenerationMode::Real, ActionSource::PlayableZip, server->url("/m.zip")}));
        ASSERT_TRUE(apply_lifecycle_event(*app, pet, "wave", ev::BeginProcessing{"a1"}));
        // Lets the staging work finish before clearing, so the events seen by the test come from
        // its downloads alone.
        settle();
        shell.clear_events();
    }
    void TearDown() override {
        // The server goes first, while the app and home set up by the base class are still there.
        server->stop();
        test::ActionTestApp::TearDown();
    }

    Result<std::string> download(bool reports) {
        MediaDownloadContext context{app.get(), "a1", pet, "wave", reports};
        context.client_for = test::clients_trusting(ca.ca_cert);
        // One reply is queued per call, so each download consumes its own. 256 KiB stays under the
        // 1 MiB limit.
        server->queue("GET", "/m.zip", body_reply(std::string(256 * 1024, 'm')));
        return asio::co_spawn(runtime.io(), download_media_bytes(context, server->url("/m.zip"), kTooLarge, 1 << 20),
                              asio::use_future)
            .get();
    }
};

TEST_F(MediaDownloadWithRuntime, TheAttemptsPercentRisesAtMostFiveAboveTheHandOff) {
    auto before = get_action_runtime(*app, pet, "wave").value();
    ASSERT_EQ(before.phase, ActionPhase::Downloading);
    // The silent download runs first and must change neither the percent nor the events, so
    // `before` is still a valid baseline for the reporting one.
    ASSERT_TRUE(download(false));
    settle();
    EXPECT_EQ(get_action_runtime(*app, pet, "wave")->percent, before.percent);
    EXPECT_TRUE(events_named("local-clip-progress").empty());

    ASSERT_TRUE(download(true));
    settle();
    auto after = get_action_runtime(*app, pet, "wave").value();
    EXPECT_EQ(after.phase, ActionPhase::Downloading);
    // A complete body uses up the whole allowance: with a hand-off at 40, for example, the attempt
    // would end at 45.
    EXPECT_EQ(after.percent, before.handoff_percent + 5);
    auto progress = events_named("local-clip-progress");
    ASSERT_FALSE(progress.empty());
    std::uint64_t last = 0;
    for (const auto& e : progress) {
        EXPECT_EQ(e["stage"], "downloading");
        EXPECT_EQ(e["total"], 256 * 1024);
        // Equal neighbours are accepted here, unlike in the fake-runtime test, and starting `last`
        // at 0 lets the first event carry 0.
        EXPECT_GE(e["completed"].get<std::uint64_t>(), last);
        last = e["completed"].get<std::uint64_t>();
    }
}

}  // namespace
}  // namespace tovalin
