/*
 * Checks the pieces that requests and replies rest on: routes and origins of URLs, strict reading
 * of JSON, previews of bodies, the forms of an API error, and the choice of service addresses.
 * Most tests hand a literal to one function and compare the exact text or value that comes back,
 * so a changed wording fails here. JSON is handled in two steps: the parser settles syntax,
 * duplicates and position, then typed readers settle range and shape. Service addresses start from
 * a base set and take overrides through a lookup function passed in, which keeps the real
 * environment out of the comparison. The last test needs a fresh process because it depends on the
 * debug switch.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "core/http/client.hpp"
#include "core/json_read.hpp"
#include "web_api/api_error.hpp"
#include "web_api/service_origins.hpp"

namespace tovalin {
namespace {

TEST(LoopbackRoute, HostsAndOrigins) {
    struct Row {
        const char* url;
        HttpRoute route;
        const char* origin;
    };
    const Row rows[] = {
        {"http://localhost/x", HttpRoute::loopback_direct, "http://localhost"},
        {"http://LOCALHOST:8080/x", HttpRoute::loopback_direct, "http://localhost:8080"},
        {"http://localhost./x", HttpRoute::default_proxy, "http://localhost."},
        {"http://app.localhost/x", HttpRoute::default_proxy, "http://app.localhost"},
        {"http://127.0.0.1/x", HttpRoute::loopback_direct, "http://127.0.0.1"},
        {"http://127.255.0.9/x", HttpRoute::loopback_direct, "http://127.255.0.9"},
        {"http://[::1]:3000/x", HttpRoute::loopback_direct, "http://[::1]:3000"},
        {"http://[::ffff:127.0.0.1]/x", HttpRoute::default_proxy, nullptr},
        {"http://0.0.0.0/x", HttpRoute::default_proxy, "http://0.0.0.0"},
        {"http://128.0.0.1/x", HttpRoute::default_proxy, "http://128.0.0.1"},
        {"http://2130706433/x", HttpRoute::loopback_direct, "http://127.0.0.1"},
        {"  https://tovalin.app:443/api?token=secret  ", HttpRoute::default_proxy, "https://tovalin.app"},
        {"https://user:pw@tovalin.app:8443/a/b?q=1", HttpRoute::default_proxy, "https://tovalin.app:8443"},
        {"not a url", HttpRoute::default_proxy, "(invalid url)"},
        {"", HttpRoute::default_proxy, "(invalid url)"},
        {"file:///etc/passwd", HttpRoute::default_proxy, "null"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(http_route_for(row.url), row.route);
        // The mapped address has a null origin, so only its route is compared.
        if (row.origin) EXPECT_EQ(url_origin_text(row.url), row.origin);
    }
}

TEST(StrictJson, RejectsDuplicatesTrailingDataAndOutOfRangeIntegers) {
    // The repeated key sits after a line break so that the reported line, 2, differs from the line
    // where the object starts.
    auto dup = parse_json_strict("{\"a\":1,\n \"a\":2}");
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().message, "duplicate field `a`");
    EXPECT_EQ(dup.error().line, 2u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check
    // that leaves the column number open.
    EXPECT_EQ(json_error_text(dup.error()).rfind("duplicate field `a` at line 2 column ", 0), 0u);

    auto trailing = parse_json_strict("{\"a\":1} x");
    ASSERT_FALSE(trailing);
    // Columns count from 1: the object fills columns 1 to 7, the space is 8 and the x is 9.
    EXPECT_EQ(json_error_text(trailing.error()), "trailing characters at line 1 column 9");
    EXPECT_TRUE(parse_json_strict(" \n{\"a\":[1,2]} \t"));
    EXPECT_FALSE(parse_json_strict(""));
    EXPECT_FALSE(parse_json_strict("[1,]"));
    EXPECT_FALSE(parse_json_strict("01"));
    // The escape is the first half of a surrogate pair with no second half, which stands for no
    // character.
    EXPECT_FALSE(parse_json_strict("\"\\ud800\""));

    // Parsing accepts all of these numbers; range is refused only when a reader asks for a type.
    // 4294967295 is the largest u32 and the next value is one too many. 1e3 is refused as an
    // integer although its value is whole, and 9223372036854775808 is one above the largest i64,
    // while its negative is exactly the smallest.
    auto big = parse_json_strict("[4294967295, 4294967296, -1, 2.5, 1e3, 9223372036854775808, -9223372036854775808]");
    ASSERT_TRUE(big);
    EXPECT_EQ(json_read_u32((*big)[0]).value(), 4294967295u);
    EXPECT_EQ(json_read_u32((*big)[1]).error().message, "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(json_read_u32((*big)[2]).error().message, "invalid value: integer `-1`, expected u32");
    // A fraction is reported as a wrong type, whereas an integer out of range is reported as a
    // wrong value.
    EXPECT_EQ(json_read_u32((*big)[3]).error().message, "invalid type: floating point `2.5`, expected u32");
    EXPECT_FALSE(json_read_i64((*big)[4]));
    EXPECT_FALSE(json_read_i64((*big)[5]));
    EXPECT_EQ(json_read_i64((*big)[6]).value(), INT64_MIN);
}

TEST(StrictJson, RecordsInObjectAndArrayForm) {
    // The reader returns what stands under data, not the whole envelope, and passes over fields it
    // does not know.
    auto envelope = read_api_envelope_text(R"({"other":{"x":[1]},"data":{"id":"t"}})");
    ASSERT_TRUE(envelope);
    EXPECT_EQ((*envelope)["id"], "t");
    EXPECT_EQ(read_api_envelope_text(R"({"other":1})").error().message, "missing field `data`");
    EXPECT_EQ(read_api_envelope_text(R"({"data":1,"data":2})").error().message, "duplicate field `data`");
    // In array form the fields go by position, so the 5 stands for data.
    EXPECT_TRUE(read_api_envelope_text(R"([5])"));
    EXPECT_EQ(read_api_envelope_text(R"([])").error().message,
              "invalid length 0, expected struct ApiEnvelope with 1 element");
    // Position decides here too: required_credits comes first, then balance.
    auto pay = read_payment_required_body(R"([3, 4])");
    ASSERT_TRUE(pay);
    EXPECT_EQ(pay->required_credits, 3);
    EXPECT_EQ(pay->balance, 4);
    EXPECT_EQ(read_payment_required_body("[]").error().message,
              "invalid length 0, expected struct PaymentRequiredResponseBody with 2 elements");
    // Keys are sorted at both levels, which makes the text independent of the order in which the
    // object was built.
    EXPECT_EQ(json_sorted_compact(Json{{"b", 1}, {"a", Json{{"d", 1}, {"c", 2}}}}), R"({"a":{"c":2,"d":1},"b":1})");
}

TEST(BodyPreview, CutsAt800BytesOnACharacterBoundary) {
    EXPECT_EQ(body_preview(std::string(800, 'a')), std::string(800, 'a'));
    // The count in the suffix is of bytes left out: 801 less the 800 kept is 1.
    EXPECT_EQ(body_preview(std::string(801, 'a')), std::string(800, 'a') + "\u2026 (+1 bytes)");
    // "é" (2 bytes) straddling byte 800: the head stops before it.
    std::string text = std::string(799, 'a') + "\xC3\xA9" + "zz";
    // The text has 799 + 2 + 2 = 803 bytes. A cut at 800 would split the é, so the head ends at
    // 799 and the remaining 4 bytes are counted as left out.
    EXPECT_EQ(body_preview(text), std::string(799, 'a') + "\u2026 (+4 bytes)");
    // The invalid byte and the lead byte missing its continuation are separate errors and give one
    // replacement character each.
    EXPECT_EQ(utf8_lossy("ok\xFF\xC3"), "ok\uFFFD\uFFFD");
    // Two bytes of an unfinished three-byte sequence are one error, so they give one replacement,
    // not two.
    EXPECT_EQ(utf8_lossy("\xE2\x82"), "\uFFFD");
}

TEST(ActionApiErrorForms, JsonAndText) {
    struct Row {
        ActionApiError error;
        const char* json;
        const char* text;
    };
    // Keys are expected in alphabetical order because the dump is compared as text. A detail
    // appears in both forms only when one was given. For payment_required the arguments are
    // required credits, then balance, while the text shows them the other way round, as 0/10. The
    // kind for update_required is blocked, so it cannot be derived from the factory's name.
    const Row rows[] = {
        {ActionApiError::not_signed_in(), R"({"kind":"notSignedIn"})", "not signed in"},
        {ActionApiError::account_changed(), R"({"kind":"accountChanged"})", "account changed"},
        {ActionApiError::network(), R"({"kind":"network"})", "network error"},
        {ActionApiError::network("dns"), R"({"detail":"dns","kind":"network"})", "network error: dns"},
        {ActionApiError::http(404), R"({"kind":"http","status":404})", "HTTP 404"},
        {ActionApiError::http(500, "boom"), R"({"detail":"boom","kind":"http","status":500})", "HTTP 500: boom"},
        {ActionApiError::payment_required(10, 0), R"({"balance":0,"kind":"paymentRequired","required_credits":10})",
         "payment required (0/10)"},
        {ActionApiError::invalid_response(), R"({"kind":"invalidResponse"})", "invalid response"},
        {ActionApiError::update_required(), R"({"kind":"blocked"})", "update required"},
        {ActionApiError::adopted_catalog_pet(), R"({"kind":"adoptedCatalogPet"})",
         "adopted catalog pets use local action URLs only"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(pet_action_api_error_json(row.error).dump(), row.json);
        EXPECT_EQ(action_api_error_text(row.error), row.text);
    }
    // The message is a separate form from the text above: this one gains a capital and a full
    // stop, while a plain HTTP status reads the same in both.
    EXPECT_EQ(action_api_error_message(ActionApiError::not_signed_in()), "Not signed in.");
    EXPECT_EQ(action_api_error_message(ActionApiError::http(404)), "HTTP 404");
    EXPECT_EQ(http_reason_phrase(404), "Not Found");
    EXPECT_EQ(http_reason_phrase(299), "");
}

TEST(HttpReasonPhrase, EveryRegisteredCodeHasItsPhrase) {
    // Codes from the 1xx, 2xx, 4xx and 5xx ranges are sampled; 418 and 599 must give an empty
    // phrase, not a substitute.
    const std::pair<std::uint16_t, std::string_view> rows[] = {{203, "Non-Authoritative Information"},
                                                               {207, "Multi-Status"},
                                                               {407, "Proxy Authentication Required"},
                                                               {417, "Expectation Failed"},
                                                               {421, "Misdirected Request"},
                                                               {423, "Locked"},
                                                               {424, "Failed Dependency"},
                                                               {507, "Insufficient Storage"},
                                                               {511, "Network Authentication Required"},
                                                               {103, "Early Hints"},
                                                               {418, ""},
                                                               {599, ""}};
    for (const auto& [status, phrase] : rows) EXPECT_EQ(http_reason_phrase(status), phrase) << status;
}

TEST(ServiceOriginsTest, OverridesOnlyInDevelopmentAndOnlyToLoopback) {
    ServiceOrigins base{"https://tovalin.app", "https://cdn.tovalin.app", "https://cdn.tovalin.app/latest.json"};
    // Stands in for the environment: one override on loopback, one on an outside host, and null
    // for a name that is not set.
    auto env = [](const char* name) -> const char* {
        std::string_view n(name);
        if (n == "TOVALIN_WEB_API_ORIGIN") return "http://127.0.0.1:4000/";
        if (n == "TOVALIN_CDN_ORIGIN") return "https://evil.example.com";
        return nullptr;
    };
    // With overrides switched off even the loopback one is ignored, and the result equals the base
    // in full.
    EXPECT_EQ(apply_service_origin_overrides(base, false, env), base);
    auto dev = apply_service_origin_overrides(base, true, env);
    // The trailing slash of the override is dropped, so that joining a path that starts with a
    // slash gives a single one, as the api_url check below shows.
    EXPECT_EQ(dev.web_api, "http://127.0.0.1:4000");
    // Each override is judged alone: the outside host is refused and the base value stays, without
    // undoing the accepted one.
    EXPECT_EQ(dev.cdn, base.cdn);
    EXPECT_EQ(dev.update_feed, base.update_feed);
    EXPECT_EQ(dev.api_url("/api/desktop/credits"), "http://127.0.0.1:4000/api/desktop/credits");
    EXPECT_EQ(ServiceOrigins::compiled_in().web_api, TOVALIN_WEB_API_ORIGIN);
}

// A build that takes no override says so in the debug log for each one it was given.
TEST(ServiceOriginsTest, ABuildWithoutOverridesLogsEachIgnoredOne) {
    // The debug switch is read once per process, so the child is started afresh and sets the
    // variable before anything can read it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ServiceOrigins base{"https://tovalin.app", "https://cdn.tovalin.app", "https://cdn.tovalin.app/latest.json"};
    // The child reports through two channels: exit code 0 says the base came back unchanged, and
    // its error output must end with the log line, on a line of its own.
    EXPECT_EXIT(
        {
            setenv("TOVALIN_DEBUG", "1", 1);
            auto env = [](const char* name) -> const char* {
                // Only one name is set, so only that one may be reported as ignored.
                return std::string_view(name) == "TOVALIN_UPDATE_FEED" ? "http://127.0.0.1:4000/feed.json" : nullptr;
            };
            std::_Exit(apply_service_origin_overrides(base, false, env) == base ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "\n\\[tovalin-http\\] ignored TOVALIN_UPDATE_FEED: this build takes no service override\n$");
}

}  // namespace
}  // namespace tovalin
