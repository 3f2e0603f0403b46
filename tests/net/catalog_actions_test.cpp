// A pet's catalog actions against the stand-in: how a reply is read (checked against the
// entry's exact JSON), the failure kinds, the request sent, the cache per account generation
// and the fence around a reply held while the session changes.
#include "pet_library/catalog_actions.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "pet_library/commands.hpp"
#include "pet_library/library_state.hpp"
#include "program/bridge/dispatcher.hpp"
#include "support/account_rig.hpp"
#include "support/fakes.hpp"
#include "support/stderr_capture.hpp"
#include "support/temp_home.hpp"
#include "web_api/service_origins.hpp"

namespace tovalin {
namespace {

using testing::account_user;

constexpr const char* kCatalog = "/api/desktop/catalog-actions";

struct CatalogRig : testing::AccountRig {
    CatalogRig() {
        pet_library(harness.app).set_origins(app_service_origins(harness.app));
        register_commands(harness.app, declare_pet_library_commands);
        sign_in_as(account_user("user-a"));
    }
    testing::Reply fetch(std::string pet_id) {
        return harness.call("fetch_catalog_actions", Json{{"petId", std::move(pet_id)}}, "control-panel");
    }
    Json cached(std::string pet_id) {
        return harness.call("read_catalog_actions_cache", Json{{"petId", std::move(pet_id)}}, "control-panel").value;
    }
    std::uint64_t generation() const { return auth->account_generation(); }
};

standin::Reply catalog_reply(std::string actions) {
    return standin::Reply::json(200, R"({"data":{"actions":)" + actions + "}}");
}

std::string action(std::string key, std::string credits = "30", std::string extra = "") {
    return R"({"key":")" + key + R"(","credits":)" + credits +
           R"(,"labels":{"zh":"挥爪","en":"Wave"},"generation":{"mode":"i2v","durationSec":4})" + extra + "}";
}

TEST(CatalogActions, ReadingTable) {
    const std::string full =
        R"({"key":"wave_paw","credits":30,"ignored":1,"labels":{"en":"Wave","zh":"挥爪"},)"
        R"("generation":{"durationSec":4,"mode":"i2v","firstFramePose":"sit","lastFramePose":null,)"
        R"("identityReference":"ref"},"latestTask":{"id":"t1","status":"done"}})";
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> actions;  // the written "actions", or none: invalidResponse
    };
    Case cases[] = {
        {"empty list", R"({"data":{"actions":[]}})", "[]"},
        {"full action, members reordered", R"({"other":true,"data":{"actions":[)" + full + "]}}",
         R"([{"key":"wave_paw","credits":30,"labels":{"zh":"挥爪","en":"Wave"},)"
         R"("generation":{"mode":"i2v","firstFramePose":"sit","identityReference":"ref","durationSec":4},)"
         R"("latestTask":{"id":"t1","status":"done"}}])"},
        {"latestTask text kept, absent poses left out",
         R"({"data":{"actions":[)" + action("a1", "0", R"(,"latestTask":"t-9")") + "]}}",
         R"([{"key":"a1","credits":0,"labels":{"zh":"挥爪","en":"Wave"},"generation":{"mode":"i2v","durationSec":4},"latestTask":"t-9"}])"},
        {"latestTask null and absent, order kept",
         R"({"data":{"actions":[)" + action("b2", "4294967295", R"(,"latestTask":null)") + "," + action("a1") + "]}}",
         R"([{"key":"b2","credits":4294967295,"labels":{"zh":"挥爪","en":"Wave"},"generation":{"mode":"i2v","durationSec":4},"latestTask":null},)"
         R"({"key":"a1","credits":30,"labels":{"zh":"挥爪","en":"Wave"},"generation":{"mode":"i2v","durationSec":4},"latestTask":null}])"},
        {"64-character key", R"({"data":{"actions":[)" + action(std::string(64, 'k')) + "]}}",
         R"([{"key":")" + std::string(64, 'k') +
             R"(","credits":30,"labels":{"zh":"挥爪","en":"Wave"},"generation":{"mode":"i2v","durationSec":4},"latestTask":null}])"},
        {"basic key rejects all", R"({"data":{"actions":[)" + action("a1") + "," + action("sit_idle") + "]}}",
         std::nullopt},
        {"upper-case key", R"({"data":{"actions":[)" + action("Wave") + "]}}", std::nullopt},
        {"65-character key", R"({"data":{"actions":[)" + action(std::string(65, 'k')) + "]}}", std::nullopt},
        {"credits 1.5", R"({"data":{"actions":[)" + action("a1", "1.5") + "]}}", std::nullopt},
        {"credits -1", R"({"data":{"actions":[)" + action("a1", "-1") + "]}}", std::nullopt},
        {"credits 4294967296", R"({"data":{"actions":[)" + action("a1", "4294967296") + "]}}", std::nullopt},
        {"missing labels",
         R"({"data":{"actions":[{"key":"a1","credits":1,"generation":{"mode":"m","durationSec":1}}]}})", std::nullopt},
        {"pose of the wrong type",
         R"({"data":{"actions":[)" + std::string(R"({"key":"a1","credits":1,"labels":{"zh":"z","en":"e"},)"
                                                 R"("generation":{"mode":"m","firstFramePose":5,"durationSec":1}}]}})"),
         std::nullopt},
        {"missing data", R"({"actions":[]})", std::nullopt},
        {"data null", R"({"data":null})", std::nullopt},
        {"data as an array", R"({"data":[[]]})", std::nullopt},
        {"top-level array", R"([{"actions":[]}])", std::nullopt},
        {"not JSON", "<html>", std::nullopt},
        {"trailing text", R"({"data":{"actions":[]}} x)", std::nullopt},
    };
    CatalogRig rig;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier entry stays when a fetch fails.
        CatalogActionsEntry earlier{"p1", rig.generation(), {}, 5};
        catalog_actions_cache(rig.harness.app).store(earlier);
        rig.server.queue("GET", kCatalog, standin::Reply::json(200, c.body));
        auto reply = rig.fetch("p1");
        if (!c.actions) {
            EXPECT_FALSE(reply.ok);
            EXPECT_EQ(reply.value.dump(), R"({"kind":"invalidResponse"})");
            EXPECT_EQ(read_catalog_actions_entry(rig.harness.app, rig.generation(), "p1"), earlier);
            continue;
        }
        ASSERT_TRUE(reply.ok) << reply.value;
        std::string expected = fmt::format(R"({{"petId":"p1","accountGeneration":{},"actions":{},"fetchedAtMs":{}}})",
                                           rig.generation(), *c.actions, reply.value["fetchedAtMs"].dump());
        EXPECT_EQ(reply.value.dump(), expected);
        EXPECT_GT(reply.value["fetchedAtMs"].get<std::int64_t>(), 1600000000000);
        EXPECT_EQ(rig.cached("p1"), reply.value);
    }
}

TEST(CatalogActions, FailureKinds) {
    CatalogRig rig;
    struct Case {
        const char* name;
        standin::Reply reply;
        std::string kind;
    };
    standin::Reply cut = standin::Reply::json(200, R"({"data":{"actions":[]}})");
    cut.break_after = 3;
    Case cases[] = {
        {"401", standin::Reply::json(401, "{}"), R"({"kind":"notSignedIn"})"},
        {"302 not followed", standin::Reply::redirect(302, rig.server.url("/elsewhere")),
         R"({"kind":"http","status":302})"},
        {"404", standin::Reply::json(404, R"({"error":"Unknown pet"})"), R"({"kind":"http","status":404})"},
        {"cut body", cut, R"({"kind":"invalidResponse"})"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.server.queue("GET", kCatalog, c.reply);
        auto reply = rig.fetch("p1");
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value.dump(), c.kind);
    }
    // A 401 leaves the session alone.
    EXPECT_EQ(rig.status(), AuthSnapshot::Status::signed_in);
    EXPECT_TRUE(rig.auth->current_bearer_token());
    EXPECT_EQ(rig.cached("p1"), Json(nullptr));
}

TEST(CatalogActions, RequestSentAndCacheKey) {
    CatalogRig rig;
    const std::string uuid = "6f1c2b9e-0d3a-4e5f-8a71-2c4d5e6f7a01";
    rig.accounts->set_catalog(uuid, standin::sample_catalog_actions());
    auto reply = rig.fetch("  " + uuid + "\t");
    ASSERT_TRUE(reply.ok) << reply.value << rig.requests_to(kCatalog).back().query;
    EXPECT_EQ(reply.value["petId"], uuid);
    EXPECT_EQ(reply.value["actions"].size(), 2u);
    auto sent = rig.requests_to(kCatalog);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].query, "petId=" + uuid);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer " + *rig.auth->current_bearer_token());
    // Found with or without the blanks, under the current generation only.
    EXPECT_EQ(rig.cached(uuid), reply.value);
    EXPECT_EQ(rig.cached(" " + uuid + " "), reply.value);
    EXPECT_EQ(read_catalog_actions_entry(rig.harness.app, rig.generation(), uuid)->pet_id, uuid);
    EXPECT_FALSE(read_catalog_actions_entry(rig.harness.app, rig.generation() + 1, uuid));

    // A pet id that is no UUID is sent percent-encoded; the service decides.
    auto other = rig.fetch("a b/é&x=1");
    EXPECT_EQ(other.value.dump(), R"({"kind":"http","status":404})");
    EXPECT_EQ(rig.requests_to(kCatalog).back().query, "petId=a%20b%2F%C3%A9%26x%3D1");

    // After a sign-out the entry is out of reach although still held.
    ASSERT_TRUE(rig.harness.call("sign_out_account", Json::object(), "control-panel").ok);
    EXPECT_EQ(rig.cached(uuid), Json(nullptr));
    // Signed out: nothing is sent.
    auto before = rig.requests(kCatalog);
    EXPECT_EQ(rig.fetch(uuid).value.dump(), R"({"kind":"notSignedIn"})");
    EXPECT_EQ(rig.requests(kCatalog), before);
}

TEST(CatalogActions, ClosedGateIsBlockedAndSendsNothing) {
    CatalogRig rig;
    rig.harness.app.provide<UpdateGate>(std::make_unique<testing::FixedUpdateGate>(true));
    auto reply = rig.fetch("p1");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value.dump(), R"({"kind":"blocked"})");
    EXPECT_EQ(rig.requests(kCatalog), 0u);
    // The cache read does not look at the gate.
    EXPECT_EQ(rig.cached("p1"), Json(nullptr));
}

TEST(CatalogActions, HeldReplyAfterSignOutOrNewSignIn) {
    for (bool new_sign_in : {false, true}) {
        SCOPED_TRACE(new_sign_in ? "new sign-in" : "sign-out");
        CatalogRig rig;
        auto first_generation = rig.generation();
        auto held = catalog_reply("[" + action("a1") + "]");
        held.hold = true;
        rig.server.queue("GET", kCatalog, held);
        auto pending = rig.start("fetch_catalog_actions", Json{{"petId", "p1"}});
        ASSERT_TRUE(rig.server.wait_for_held(1, std::chrono::seconds(10)));
        ASSERT_TRUE(rig.change_account(new_sign_in));
        rig.server.release_held();
        auto reply = rig.finish(pending);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value.dump(), R"({"kind":"accountChanged"})");
        EXPECT_FALSE(read_catalog_actions_entry(rig.harness.app, first_generation, "p1"));
        EXPECT_EQ(rig.cached("p1"), Json(nullptr));
    }
}

TEST(CatalogActions, LongErrorBodyIsPreviewedInTheDebugLine) {
    ::setenv("TOVALIN_DEBUG", "1", 1);
    if (!debug_logging_enabled()) GTEST_SKIP() << "debug logging was switched off earlier in this process";
    CatalogRig rig;
    rig.server.queue("GET", kCatalog, standin::Reply::json(500, std::string(10000, 'e')));
    auto captured = rig.harness.home.root() / "stderr.txt";
    testing::StderrToFile to_file(captured);
    auto reply = rig.fetch("p1");
    to_file.restore();
    EXPECT_EQ(reply.value.dump(), R"({"kind":"http","status":500})");
    std::string err = testing::read_text(captured);
    const std::string line = "[tovalin-pet-details] GET " + rig.server.url(kCatalog) +
                             "?petId=p1 \u2192 HTTP 500 body=" + std::string(800, 'e') + "\u2026 (+9200 bytes)\n";
    EXPECT_NE(err.find(line), std::string::npos) << err.substr(0, 2000);
    EXPECT_NE(err.find("[tovalin-pet-details] catalog_list localPetId=p1 cloudPetId=p1 url="), std::string::npos);
    EXPECT_EQ(err.find(*rig.auth->current_bearer_token()), std::string::npos);
}

}  // namespace
}  // namespace tovalin
