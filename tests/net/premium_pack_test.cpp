// The premium pack plan and checkout against the stand-in: the request each sends, every kind
// of answer, the update gate, the account fence, and which checkout addresses reach the pages.
#include "auth/premium_pack.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/log.hpp"
#include "support/account_rig.hpp"
#include "support/fakes.hpp"
#include "support/process.hpp"
#include "support/stderr_capture.hpp"
#include "support/temp_home.hpp"

namespace tovalin {
namespace {

using testing::account_user;
using testing::AccountRig;

constexpr const char* kPlan = "/api/desktop/premium-pack/plan";
constexpr const char* kCheckout = "/api/desktop/premium-pack/checkout";

// Plan failures are not dispatcher errors: the reply is ok and carries an empty label, available
// set to false and a code in "error". The page can therefore read the same fields in every case.
TEST(PremiumPackPlan, RepliesTable) {
    // The whole body would be a valid plan, so the error in that row comes from the break alone.
    standin::Reply cut = standin::Reply::json(200, R"({"priceLabel":"$1","available":true})");
    cut.break_after = 4;
    struct Case {
        const char* name;
        std::optional<standin::Reply> reply;
        std::string expected;
    };
    Case cases[] = {
        {"stand-in plan", std::nullopt, R"({"priceLabel":"$19.99","available":true})"},
        {"401 is not special", standin::Reply::json(401, "{}"),
         R"({"priceLabel":"","available":false,"error":"premium_plan:http_401"})"},
        {"503", standin::Reply::json(503, "busy"),
         R"({"priceLabel":"","available":false,"error":"premium_plan:http_503"})"},
        {"null priceLabel", standin::Reply::json(200, R"({"priceLabel":null,"available":true})"),
         R"({"priceLabel":"","available":false,"error":"premium_plan:invalid_response"})"},
        {"missing available", standin::Reply::json(200, R"({"priceLabel":"$1"})"),
         R"({"priceLabel":"","available":false,"error":"premium_plan:invalid_response"})"},
        {"cut body", cut, R"({"priceLabel":"","available":false,"error":"premium_plan:invalid_response"})"},
    };
    AccountRig rig;
    // Signed in, so that the missing authorization header at the end means something; signed out
    // there would be no token to send.
    rig.sign_in_as(account_user("user-a"));
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reply) rig.server.queue("GET", kPlan, *c.reply);
        auto reply = rig.harness.call("get_premium_pack_plan", Json::object(), "control-panel");
        ASSERT_TRUE(reply.ok) << reply.value;
        EXPECT_EQ(reply.value.dump(), c.expected);
    }
    // Never with the bearer token, even signed in.
    for (const auto& sent : rig.requests_to(kPlan)) EXPECT_FALSE(sent.has_header("authorization"));
}

TEST(PremiumPackPlan, NetworkFailureIsInsideTheReply) {
    AccountRig rig;
    // With no server there is no status to report, hence the code "network". A reply that starts
    // and then breaks off counts as invalid_response, as in the table above.
    rig.server.stop();
    auto reply = rig.harness.call("get_premium_pack_plan", Json::object(), "control-panel");
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value.dump(), R"({"priceLabel":"","available":false,"error":"premium_plan:network"})");
}

TEST(PremiumPackGate, ClosedGateRefusesPlanAndCheckoutWithoutSending) {
    AccountRig rig;
    // The sign-in leaves the closed gate as the only reason for checkout to be refused.
    rig.sign_in_as(account_user("user-a"));
    rig.harness.app.provide<UpdateGate>(std::make_unique<testing::FixedUpdateGate>(true));
    // Both commands fail with the same plain sentence. For the plan this is an exception to its
    // habit of putting errors inside an ok reply.
    for (const char* command : {"get_premium_pack_plan", "create_premium_pack_checkout"}) {
        auto reply = rig.harness.call(command, Json::object(), "control-panel");
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, "Tovalin must be updated before you can use this feature.");
    }
    EXPECT_EQ(rig.requests(kPlan) + rig.requests(kCheckout), 0u);
}

TEST(PremiumCheckout, SentBodyBytes) {
    struct Case {
        Json args;
        std::string body;
    };
    // Blank or null texts are left out of the body, while other texts keep their blanks, as " p1 "
    // shows. A count of 0 is a value and is sent. The ideographic space U+3000 counts as blank
    // too, so the last body is empty.
    Case cases[] = {
        {Json::object(), "{}"},
        {Json{{"petId", "   "}, {"petName", nullptr}, {"premiumPetCount", 0}}, R"({"premiumPetCount":0})"},
        {Json{{"petId", " p1 "}, {"petName", "Miso"}, {"premiumPetCount", 3}},
         R"({"petId":" p1 ","petName":"Miso","premiumPetCount":3})"},
        {Json{{"petName", "\u3000"}}, "{}"},
    };
    AccountRig rig;
    rig.sign_in_as(account_user("user-a"));
    for (auto& c : cases) {
        auto reply = rig.harness.call("create_premium_pack_checkout", c.args, "control-panel");
        ASSERT_TRUE(reply.ok) << reply.value;
    }
    auto bodies = rig.accounts->checkout_bodies();
    // The sizes must match before the loop below indexes both lists.
    ASSERT_EQ(bodies.size(), std::size(cases));
    for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(bodies[i], cases[i].body);
    auto sent = rig.requests_to(kCheckout);
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer " + *rig.auth->current_bearer_token());
    // Counts the dispatcher refuses never reach the service.
    for (Json bad : {Json(-1), Json(2.5), Json(4294967296LL)}) {
        // The count has to be a whole number that fits 32 bits without a sign: 4294967296 is 2^32,
        // one more than the largest, 4294967295.
        auto reply = rig.harness.call("create_premium_pack_checkout", Json{{"premiumPetCount", bad}}, "control-panel");
        EXPECT_FALSE(reply.ok) << bad;
    }
    // Still just the four good calls, so the refused counts sent nothing.
    EXPECT_EQ(rig.requests(kCheckout), std::size(cases));
}

TEST(PremiumCheckout, NotSignedInSendsNothing) {
    AccountRig rig;
    auto reply = rig.harness.call("create_premium_pack_checkout", Json::object(), "control-panel");
    EXPECT_FALSE(reply.ok);
    // This text comes from the check made before sending. A 401 from the service gives the code
    // premium_checkout:not_signed_in instead.
    EXPECT_EQ(reply.value, "not signed in");
    EXPECT_EQ(rig.requests(kCheckout), 0u);
}

TEST(PremiumCheckout, FailureRepliesTable) {
    // Gives the reply a plain-text content type, for a service that answers without JSON.
    auto text = [](int status, std::string body) {
        auto r = standin::Reply::json(status, std::move(body));
        r.content_type = "text/plain";
        return r;
    };
    standin::Reply cut = standin::Reply::json(200, R"({"url":"https://x"})");
    cut.break_after = 3;
    struct Case {
        const char* name;
        standin::Reply reply;
        std::string error;
    };
    // Only 409 and 503 may show the service's own "error" text, and they show it unchanged, blanks
    // included. If it is blank, null or not JSON, the status code is used, as it is for 400 and
    // 402 even when they have a text. A 2xx needs a url that is not blank.
    Case cases[] = {
        {"401 whatever its body", standin::Reply::json(401, R"({"error":"nope"})"), "premium_checkout:not_signed_in"},
        {"409 text kept with its spaces", standin::Reply::json(409, R"({"error":"  Already owned  "})"),
         "  Already owned  "},
        {"503 text", standin::Reply::json(503, R"({"error":"Checkout paused"})"), "Checkout paused"},
        {"409 blank error", standin::Reply::json(409, R"({"error":"  "})"), "premium_checkout:http_409"},
        {"409 null error", standin::Reply::json(409, R"({"error":null})"), "premium_checkout:http_409"},
        {"503 without JSON", text(503, "down"), "premium_checkout:http_503"},
        {"402 with error", standin::Reply::json(402, R"({"error":"Pay first"})"), "premium_checkout:http_402"},
        {"400 with error", standin::Reply::json(400, R"({"error":"Bad"})"), "premium_checkout:http_400"},
        {"302", standin::Reply::redirect(302, "https://elsewhere.example/"), "premium_checkout:http_302"},
        {"2xx without url", standin::Reply::json(200, R"({"link":"x"})"), "premium_checkout:invalid_response"},
        {"2xx null url", standin::Reply::json(200, R"({"url":null})"), "premium_checkout:invalid_response"},
        {"2xx blank url", standin::Reply::json(200, R"({"url":"   "})"), "premium_checkout:invalid_response"},
        {"body cut", cut, "premium_checkout:invalid_response"},
    };
    AccountRig rig;
    // One sign-in serves all rows. The 401 in the first row does not end the session, or the rows
    // after it would be refused before sending.
    rig.sign_in_as(account_user("user-a"));
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.server.queue("POST", kCheckout, c.reply);
        auto reply = rig.harness.call("create_premium_pack_checkout", Json::object(), "control-panel");
        ASSERT_FALSE(reply.ok) << reply.value;
        EXPECT_EQ(reply.value, c.error);
    }
}

TEST(PremiumCheckout, AddressesTheyMayOpen) {
    struct Case {
        std::string url;
        std::optional<std::string> replied;  // none: refused
    };
    AccountRig rig;
    const std::string origin = rig.origin();  // loopback http: http is allowed on it
    // An accepted address is returned without the blanks around it and otherwise unchanged, query
    // included. Relative addresses and schemes such as javascript, data and file have no matching
    // origin and are refused.
    Case cases[] = {
        {"  " + origin + "/checkout/cs_1  ", origin + "/checkout/cs_1"},
        {origin + "/pay?x=1", origin + "/pay?x=1"},
        {"javascript:alert(1)", std::nullopt},
        {"https://other.example/checkout", std::nullopt},
        {"http://other.example/checkout", std::nullopt},
        {"http://127.0.0.1:1/checkout", std::nullopt},
        {"/checkout/relative", std::nullopt},
        {"data:text/html,hi", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
    };
    rig.sign_in_as(account_user("user-a"));
    for (auto& c : cases) {
        SCOPED_TRACE(c.url);
        rig.server.queue("POST", kCheckout, standin::Reply::json(200, Json{{"url", c.url}}.dump()));
        auto reply = rig.harness.call("create_premium_pack_checkout", Json::object(), "control-panel");
        if (c.replied) {
            ASSERT_TRUE(reply.ok) << reply.value;
            EXPECT_EQ(reply.value["url"], *c.replied);
        } else {
            EXPECT_FALSE(reply.ok);
            // A refused address gives the same code as a reply without one, so the page never
            // receives the address itself.
            EXPECT_EQ(reply.value, "premium_checkout:invalid_response");
        }
    }
}

TEST(PremiumCheckout, OriginRuleForAProductionOrigin) {
    const std::string api = "https://tovalin.app";
    const std::vector<std::string> extra = {"https://pay.example.com"};
    struct Case {
        const char* url;
        bool accepted;
    };
    Case cases[] = {
        {"https://tovalin.app/checkout/1", true},
        {"https://TOVALIN.app:443/checkout/1", true},
        {"https://pay.example.com/s/1", true},
        {"http://tovalin.app/checkout/1", false},  // https only off loopback
        {"https://tovalin.app@other.example/", false},
        {"https://tovalin.app.other.example/", false},
        {"https://tovalin.app:8443/", false},
        {"https://pay.example.com.evil/", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(accepted_checkout_url(c.url, api, extra).has_value(), c.accepted);
    }
    // The same address was accepted above, so only the list of extra origins lets it in.
    EXPECT_FALSE(accepted_checkout_url("https://pay.example.com/s/1", api, {}));
}

TEST(PremiumCheckout, HeldSuccessAfterSignOutIsAccountChangedAndFailureKeepsItsCode) {
    // The fence withholds only a success. A failed checkout has no address to protect, so its own
    // code, http_500, is more useful than account_changed.
    for (bool success : {true, false}) {
        SCOPED_TRACE(success ? "success" : "failure");
        AccountRig rig;
        rig.sign_in_as(account_user("user-a"));
        // The address is one that would be accepted, so the refusal can come only from the change
        // of account.
        auto held = success ? standin::Reply::json(200, Json{{"url", rig.origin() + "/checkout/x"}}.dump())
                            : standin::Reply::json(500, "{}");
        held.hold = true;
        rig.server.queue("POST", kCheckout, held);
        auto pending = rig.start("create_premium_pack_checkout");
        // The sign-out must come after the request has reached the server; earlier, the checkout
        // would be refused as not signed in.
        ASSERT_TRUE(rig.server.wait_for_held(1, std::chrono::seconds(10)));
        ASSERT_TRUE(rig.harness.call("sign_out_account", Json::object(), "control-panel").ok);
        rig.server.release_held();
        auto reply = rig.finish(pending);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, success ? "premium_checkout:account_changed" : "premium_checkout:http_500");
    }
}

// The stand-in's checkout page grants the account premium; the next forced read shows it.
TEST(PremiumCheckout, LoadingTheCheckoutPageGrantsPremium) {
    AccountRig rig;
    auto user = account_user("user-a");
    rig.sign_in_as(user);
    // This first read sees the account without premium. It is the reason the last read is forced:
    // it must ask the service again and not repeat this answer.
    EXPECT_EQ(rig.harness.call("get_account_entitlements", Json::object(), "control-panel").value.dump(),
              R"({"premium":false})");
    auto reply = rig.harness.call("create_premium_pack_checkout", Json{{"petName", "Saffron"}}, "control-panel");
    ASSERT_TRUE(reply.ok) << reply.value;
    // Opening the page is what completes the purchase; creating the checkout alone grants nothing.
    ASSERT_TRUE(rig.browser->open(reply.value["url"].get<std::string>()));
    EXPECT_EQ(rig.browser->visits().back().status, 200);
    EXPECT_EQ(rig.harness.call("get_account_entitlements", Json{{"forceRefresh", true}}, "control-panel").value.dump(),
              R"({"premium":true})");
}

// Debian's Chromium, headless, loading an accepted checkout address completes the purchase on
// the stand-in; the next forced entitlements read shows it.
TEST(PremiumCheckout, ChromiumLoadingTheCheckoutPageGrantsPremium) {
    const std::string chromium = "/usr/bin/chromium";
    if (!std::filesystem::exists(chromium)) GTEST_SKIP() << "Debian's chromium is not installed";
    testing::AccountRig rig;
    auto user = testing::account_user("user-a");
    rig.sign_in_as(user);
    auto reply = rig.harness.call("create_premium_pack_checkout", Json{{"premiumPetCount", 1}}, "control-panel");
    ASSERT_TRUE(reply.ok) << reply.value;
    const std::string url = reply.value["url"].get<std::string>();
    ASSERT_TRUE(url.starts_with(rig.origin() + "/checkout/")) << url;

    // A profile of its own inside the temporary home keeps the run apart from any other Chromium
    // profile on the machine.
    auto profile = rig.harness.home.root() / "chromium-profile";
    {
        // As root Chromium refuses to start with its sandbox on: test environment only.
        testing::ChildProcess browser({chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                       "--user-data-dir=" + profile.string(), "--dump-dom", url});
        EXPECT_TRUE(
            testing::eventually([&] { return rig.accounts->account_data(user.id).premium; }, std::chrono::seconds(90)));
        EXPECT_TRUE(browser.wait(std::chrono::seconds(60)));
    }
    // The home's path is part of this run's --user-data-dir argument, which tells its processes
    // from those of another Chromium.
    testing::kill_processes_of("/usr/lib/chromium/chromium", rig.harness.home.root().string());
    EXPECT_EQ(rig.harness.call("get_account_entitlements", Json{{"forceRefresh", true}}, "control-panel").value.dump(),
              R"({"premium":true})");
}

// A refused checkout address is named in the debug line by its origin alone.
TEST(PremiumCheckout, RefusedAddressLogsOnlyItsOrigin) {
    ::setenv("TOVALIN_DEBUG", "1", 1);
    if (!debug_logging_enabled()) GTEST_SKIP() << "debug logging was switched off earlier in this process";
    testing::AccountRig rig;
    rig.sign_in_as(testing::account_user("user-a"));
    // The host here is other.example; "tovalin.app" is only the user part. The log must name the
    // real host, so the misleading part has to be gone as well as the path.
    rig.server.queue("POST", "/api/desktop/premium-pack/checkout",
                     standin::Reply::json(200, R"({"url":"https://tovalin.app@other.example/pay/cs_secret"})"));
    auto captured = rig.harness.home.root() / "stderr.txt";
    // Capturing starts after the sign-in and ends right after the call, so the file holds only
    // what the checkout logged.
    testing::StderrToFile to_file(captured);
    auto reply = rig.harness.call("create_premium_pack_checkout", Json::object(), "control-panel");
    to_file.restore();
    EXPECT_EQ(reply.value, "premium_checkout:invalid_response");
    std::string err = testing::read_text(captured);
    EXPECT_NE(err.find("refused checkout url origin=https://other.example\n"), std::string::npos) << err;
    // The session id in the path must not reach the log; the origin is enough to see why the
    // address was refused.
    EXPECT_EQ(err.find("cs_secret"), std::string::npos) << err;
}

}  // namespace
}  // namespace tovalin
