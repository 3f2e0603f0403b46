/*
 * Runs the search_web command against an in-memory opener and checks the exact address it is
 * handed. The engine argument or, when empty, the preference picks an address form, and the
 * percent-encoded query is put into it. An update gate stands before the opener, and the refusals
 * of both come back as the reply.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/memory/memory_url_opener.hpp"
#include "preferences/preferences.hpp"
#include "support/fakes.hpp"
#include "support/test_app.hpp"

namespace tovalin {
namespace {

// The update gate starts open, so a test that wants the refusal provides a closed one.
struct WebSearchTest : ::testing::Test {
    testing::TestApp t{{.database = true, .commands = true}};
    // The app owns the opener; this pointer only watches it and is valid as long as t lives. It
    // has to be taken before the move in SetUp.
    platform::MemoryUrlOpener* opener = nullptr;

    void SetUp() override {
        auto owned = std::make_unique<platform::MemoryUrlOpener>();
        opener = owned.get();
        t.app.manage<platform::UrlOpener>(std::move(owned));
        t.app.provide<UpdateGate>(std::make_unique<testing::FixedUpdateGate>(false));
    }
    // A failed ASSERT leaves only this helper, not the test that called it.
    void prefs(const Json& patch) { ASSERT_TRUE(apply_preferences_patch(t.app, patch)); }
    testing::Reply search(std::string_view query, std::string_view engine) {
        return t.call("search_web", {{"query", query}, {"engine", engine}});
    }
};

TEST_F(WebSearchTest, EachCallOpensTheAddressOfItsEngine) {
    struct Case {
        std::string query, engine, search_engine, custom_url, address;
    };
    const std::vector<Case> cases = {
        {"a b&c", "google", "google", "", "https://www.google.com/search?q=a%20b%26c"},
        {"a b&c", "bing", "google", "", "https://www.bing.com/search?q=a%20b%26c"},
        {"a b&c", "duckduckgo", "google", "", "https://duckduckgo.com/?q=a%20b%26c"},
        {"a b&c", "sogou", "google", "", "https://www.sogou.com/web?query=a%20b%26c"},
        {"a b&c", "baidu", "google", "", "https://www.baidu.com/s?wd=a%20b%26c"},
        // An empty engine is the preference's; names match exactly, anything else is baidu.
        {"x", "", "bing", "", "https://www.bing.com/search?q=x"},
        {"x", "", "Nowhere", "", "https://www.baidu.com/s?wd=x"},
        {"x", "Google", "google", "", "https://www.baidu.com/s?wd=x"},
        {"x", " bing", "google", "", "https://www.baidu.com/s?wd=x"},
        // Encoding: bytes one by one, upper-case hex, %20 for a space, nothing trimmed.
        {"\xC3\xBC", "google", "google", "", "https://www.google.com/search?q=%C3%BC"},
        {"Az09-._~", "google", "google", "", "https://www.google.com/search?q=Az09-._~"},
        {" +/%?#", "google", "google", "", "https://www.google.com/search?q=%20%2B%2F%25%3F%23"},
        {"", "duckduckgo", "google", "", "https://duckduckgo.com/?q="},
        // Custom templates: every "%s", then every "%@", replaced; the rest copied.
        {"a b", "custom", "google", "https://s.example/?q=%s&r=%s&t=%@#%d",
         "https://s.example/?q=a%20b&r=a%20b&t=a%20b#%d"},
        {"a", "", "custom", "http://s.example/find/%@", "http://s.example/find/a"},
        {"a", "custom", "google", "ftp://s.example/?q=%s", "https://www.baidu.com/s?wd=a"},
        {"a", "custom", "google", "HTTPS://s.example/?q=%s", "https://www.baidu.com/s?wd=a"},
        {"a", "custom", "google", "https://s.example/?q=", "https://www.baidu.com/s?wd=a"},
        {"a", "custom", "google", "", "https://www.baidu.com/s?wd=a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.engine + " / " + c.search_engine + " / " + c.custom_url);
        prefs({{"searchEngine", c.search_engine}, {"customSearchUrl", c.custom_url}});
        // The opener is shared by all cases, so its list is emptied to let the check below demand
        // exactly one address per call.
        opener->opened.clear();
        auto reply = search(c.query, c.engine);
        EXPECT_TRUE(reply.ok) << reply.value.dump();
        EXPECT_EQ(reply.value, Json(nullptr));
        EXPECT_EQ(opener->opened, std::vector<std::string>{c.address});
    }
}

// The stored choice is bing, so the google address can only come from the defaults.
TEST_F(WebSearchTest, UnreadablePreferencesStandInAsTheDefaults) {
    prefs({{"searchEngine", "bing"}});
    testing::set_preferences_readable(t.app, false);
    ASSERT_TRUE(search("q", "").ok);
    EXPECT_EQ(opener->opened, std::vector<std::string>{"https://www.google.com/search?q=q"});
}

// The opener's error text is passed on unchanged.
TEST_F(WebSearchTest, RefusalsOfTheGateAndTheOpenerAreTheReply) {
    opener->failure = "xdg-open exited with status 4";
    auto failed = search("q", "bing");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, Json("xdg-open exited with status 4"));

    opener->failure.reset();
    // Emptied so that the check after the gated call speaks of that call alone: the gate must
    // refuse before anything is opened.
    opener->opened.clear();
    t.app.provide<UpdateGate>(std::make_unique<testing::FixedUpdateGate>(true));
    auto gated = search("q", "bing");
    EXPECT_FALSE(gated.ok);
    EXPECT_EQ(gated.value, Json(std::string(kUpdateRequiredText)));
    EXPECT_TRUE(opener->opened.empty());

    // Both arguments are required.
    auto missing = t.call("search_web", {{"query", "q"}});
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(opener->opened.empty());
}

}  // namespace
}  // namespace tovalin
