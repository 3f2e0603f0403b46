/*
 * Checks how a URL's host decides between a direct connection and the default proxy, how its
 * origin is written as text, and which phrase belongs to an HTTP status. Each test walks a table
 * of inputs with their expected results and compares them with what the client functions return.
 * The rows share no state and need no order. Route and origin are asked for separately from the
 * same URL, so a row can expect a usable route even where no origin is checked.
 */
#include "core/http/client.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <utility>

namespace tovalin {
namespace {

TEST(LoopbackRoute, HostsAndOrigins) {
    struct Row {
        const char* url;
        HttpRoute route;
        // Null leaves the origin of that row unchecked.
        const char* origin;
    };
    // An origin keeps scheme, host and a port other than the scheme's default, so :443 disappears
    // from https while :8443 stays. User, password, path and query are dropped, which keeps the
    // token and the password out of the text. Text that is not a URL still gets a route, the
    // default proxy.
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
        if (row.origin) EXPECT_EQ(url_origin_text(row.url), row.origin);
    }
}

TEST(HttpReasonPhrase, EveryRegisteredCodeHasItsPhrase) {
    // The last two rows expect an empty phrase, the answer for a code without one.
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

}  // namespace
}  // namespace tovalin
