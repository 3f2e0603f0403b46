/*
 * Checks which service addresses a build ends up using. The overrides come through a lookup
 * function passed in by the caller, so most of this needs no change to the real environment, and
 * each address is accepted or refused by itself. Joining a path to an origin is covered as well,
 * because a stray slash there would give a wrong URL.
 */
#include "web_api/service_origins.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace tovalin {
namespace {

TEST(ServiceOriginsTest, OverridesOnlyInDevelopmentAndOnlyToLoopback) {
    ServiceOrigins base{"https://tovalin.app", "https://cdn.tovalin.app", "https://cdn.tovalin.app/latest.json"};
    // Gives one loopback origin, one outside host and, by returning null, one variable that is not
    // set, so the three outcomes can be told apart in a single call.
    auto env = [](const char* name) -> const char* {
        std::string_view n(name);
        if (n == "TOVALIN_WEB_API_ORIGIN") return "http://127.0.0.1:4000/";
        if (n == "TOVALIN_CDN_ORIGIN") return "https://evil.example.com";
        return nullptr;
    };
    EXPECT_EQ(apply_service_origin_overrides(base, false, env), base);
    // Only the loopback origin is taken, and it loses its trailing slash; the refused and the
    // unset ones keep their base values.
    auto dev = apply_service_origin_overrides(base, true, env);
    EXPECT_EQ(dev.web_api, "http://127.0.0.1:4000");
    EXPECT_EQ(dev.cdn, base.cdn);
    EXPECT_EQ(dev.update_feed, base.update_feed);
    EXPECT_EQ(dev.api_url("/api/desktop/credits"), "http://127.0.0.1:4000/api/desktop/credits");
    // An origin given with a trailing "/" (a test's loopback origin) joins the same way.
    ServiceOrigins slashed{"http://127.0.0.1:4000/", "http://127.0.0.1:4001//", ""};
    EXPECT_EQ(slashed.api_url("/api/desktop/credits"), "http://127.0.0.1:4000/api/desktop/credits");
    EXPECT_EQ(slashed.cdn_url("/assets/a.json"), "http://127.0.0.1:4001/assets/a.json");
    EXPECT_EQ(ServiceOrigins::compiled_in().web_api, TOVALIN_WEB_API_ORIGIN);
}

// A build that takes no override says so in the debug log for each one it was given.
TEST(ServiceOriginsTest, ABuildWithoutOverridesLogsEachIgnoredOne) {
    // The threadsafe style runs the test binary afresh for the child instead of going on from a
    // fork, which matters if threads already exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ServiceOrigins base{"https://tovalin.app", "https://cdn.tovalin.app", "https://cdn.tovalin.app/latest.json"};
    // The debug variable is set inside the child, so it cannot leak into other tests. The exit
    // code carries the comparison, 0 for unchanged origins, and the pattern ends in `$` so that no
    // further output may follow the line.
    EXPECT_EXIT(
        {
            setenv("TOVALIN_DEBUG", "1", 1);
            auto env = [](const char* name) -> const char* {
                return std::string_view(name) == "TOVALIN_UPDATE_FEED" ? "http://127.0.0.1:4000/feed.json" : nullptr;
            };
            std::_Exit(apply_service_origin_overrides(base, false, env) == base ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "\n\\[tovalin-http\\] ignored TOVALIN_UPDATE_FEED: this build takes no service override\n$");
}

}  // namespace
}  // namespace tovalin
