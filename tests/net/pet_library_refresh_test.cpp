// The library refresh against the stand-in: pack and private list syncs, what a bad reply leaves
// untouched, the account fences around the private list, and one refresh at a time.
#include <gtest/gtest.h>

#include <asio/use_future.hpp>
#include <future>

#include "core/fs.hpp"
#include "pet_library/library_state.hpp"
#include "pet_library/list_sync.hpp"
#include "standin/library.hpp"
#include "support/library_test_env.hpp"

namespace tovalin {
namespace {

using standin::kFreePackPath;
using standin::kPremiumPackPath;
using standin::kPrivatePetsPath;
using standin::Reply;
using test::pack_item_json;

// The same id is used for the pack's first cat and for the pet that tests insert locally, so a
// refresh has a row to update.
constexpr const char* kLocalCat = "11111111-1111-4111-8111-111111111111";
constexpr const char* kPrivateCat = "99999999-9999-4999-8999-999999999999";

struct LibraryRefresh : test::LibraryTestApp {
    standin::StandIn server;

    void SetUp() override {
        // The base sets up the app first, and the server has to be running before its origin is
        // read and handed to it.
        test::LibraryTestApp::SetUp();
        ASSERT_TRUE(server.start());
        // Both origins lead to the same server, so its one request log shows all the traffic of a
        // refresh, and expected counts cover everything sent.
        use_origins(server.origin(), server.origin());
        standin::LibraryContent content;
        // The {cdn} marks are filled in by the time the data is stored: the database checks expect
        // the server's origin in their place. One action has a playable zip and the other only a
        // raw video, to cover both columns.
        content.free_pack =
            R"({"pets":[)" +
            pack_item_json(kLocalCat, "cat",
                           R"("displayName":"Miso","breed":"tabby","avatarUrl":"{cdn}/media/miso.png",)"
                           R"("actions":[{"actionKey":"sit_idle","playableZipUrl":"{cdn}/media/miso-sit_idle.zip"},)"
                           R"({"actionKey":"lick_paw","rawVideoUrl":"{cdn}/media/miso-lick_paw.mp4"}])") +
            "," + pack_item_json("free-dog", "dog", R"("breed":"golden-retriever")") + "]}";
        content.premium_pack =
            R"({"pets":[)" + pack_item_json("premium-cat", "cat", R"("displayName":"Saffron")") + "]}";
        content.private_pets = R"({"pets":[)" + pack_item_json(kPrivateCat, "cat", R"("displayName":"Nimbus")") + "]}";
        // The private list is served for this token, which is why the tests sign in with the same
        // text.
        content.bearer_token = "token-known";
        standin::serve_library(server, server, std::move(content));
    }

    // Keeps the order of the list, so comparing ids also checks that the free pack comes before
    // the premium pack.
    std::vector<std::string> ids(const std::vector<PetLibraryItem>& items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i.id);
        return out;
    }
    std::string free_cache_bytes() { return read_file(home.data_dir() / "public-pets-cache.json").value_or("<none>"); }
};

TEST_F(LibraryRefresh, SignedOutSyncsBothPacksIntoCachesFilesAndThePetTable) {
    // The name has blanks around it and differs from the pack's "Miso". After the refresh it must
    // be "Mine": trimmed, but not overwritten, while species, breed and avatar come from the pack.
    insert_pet(kLocalCat, "  Mine ");
    auto items = refresh();
    ASSERT_TRUE(items) << items.error().text();
    EXPECT_EQ(ids(*items), (std::vector<std::string>{kLocalCat, "free-dog", "premium-cat"}));
    // The dog has no displayName, so its name is made from the breed: "golden-retriever" becomes
    // "Golden Retriever".
    EXPECT_EQ((*items)[1].name, "Golden Retriever");

    for (const auto& r : server.requests()) {
        EXPECT_EQ(r.header("Cache-Control"), "no-cache") << r.path;
        EXPECT_FALSE(r.has_header("authorization")) << r.path;
        EXPECT_NE(r.path, kPrivatePetsPath);
    }
    EXPECT_NE(free_cache_bytes().find("\"source\":\"public\""), std::string::npos);
    EXPECT_EQ(free_cache_bytes().find("publicPack"), std::string::npos);

    EXPECT_EQ(sql_value(std::string("SELECT name || '|' || species || '|' || breed || '|' || avatar_url || '|' || "
                                    "default_action_id FROM pet WHERE id = '") +
                        kLocalCat + "'"),
              "Mine|cat|tabby|" + server.origin() + "/media/miso.png|sit_idle");
    EXPECT_EQ(sql_value(std::string("SELECT playable_zip_url FROM pet_action WHERE action_key = 'sit_idle'")),
              server.origin() + "/media/miso-sit_idle.zip");
    EXPECT_EQ(sql_value("SELECT raw_url FROM pet_action WHERE action_key = 'lick_paw'"),
              server.origin() + "/media/miso-lick_paw.mp4");
    EXPECT_NE(sql_value("SELECT pet_config FROM pet").find(R"("source":"pet-list")"), std::string::npos);
    // A refresh while signed out changes no account state and must not send the pages any event.
    EXPECT_TRUE(shell.events().empty());
}

TEST_F(LibraryRefresh, ABadPackReplyChangesNothing) {
    // A good refresh first, so there is a cache file and a list in memory that a bad reply could
    // spoil. Both are compared after each case.
    ASSERT_TRUE(refresh());
    const std::string good_bytes = free_cache_bytes();
    const auto good_list = pet_library(*app).public_list(PublicPetPack::free);
    insert_pet(kLocalCat, "Mine");

    // The full text would parse, so only the break after 20 bytes makes this reply bad.
    auto broken = Reply::json(200, R"({"pets":[{"id":"x","species":"cat"},{"id":"y","species":"cat"}]})");
    broken.break_after = 20;
    auto html = Reply::json(200, "<html><body>maintenance</body></html>");
    html.content_type = "text/html";
    // A pack is taken whole or not at all. In "one bad item" the pet "x" is fine, but "y" lacks a
    // species and the entire reply is dropped.
    const std::pair<const char*, Reply> cases[] = {
        {"5xx", Reply::json(503, R"({"pets":[]})")},
        {"html", html},
        {"cut-off JSON", Reply::json(200, R"({"pets":[{"id":"x","species":"cat")")},
        {"duplicate key", Reply::json(200, R"({"pets":[{"id":"x","species":"cat","id":"y"}]})")},
        {"trailing data", Reply::json(200, R"({"pets":[{"id":"x","species":"cat"}]} [])")},
        {"one bad item", Reply::json(200, R"({"pets":[{"id":"x","species":"cat"},{"id":"y"}]})")},
        {"body cut mid-way", broken},
    };
    for (const auto& [what, reply] : cases) {
        // A queued reply serves one request, so each refresh meets exactly one bad free pack while
        // the premium pack keeps its normal answer.
        server.queue("GET", kFreePackPath, reply);
        auto items = refresh();
        ASSERT_TRUE(items) << what;  // the premium pack still synced
        EXPECT_EQ(ids(*items), (std::vector<std::string>{kLocalCat, "free-dog", "premium-cat"})) << what;
        EXPECT_EQ(free_cache_bytes(), good_bytes) << what;
        EXPECT_EQ(pet_library(*app).public_list(PublicPetPack::free), good_list) << what;
    }
    // The free pack's data reached the table only through its good cache: the bad replies' "x" did not.
    EXPECT_EQ(sql_value("SELECT count(*) FROM pet WHERE id = 'x'"), "0");
}

TEST_F(LibraryRefresh, PackReplyPastTheTimeOutIsANetworkError) {
    auto held = Reply::json(200, R"({"pets":[]})");
    // The reply is not released until the refresh has returned, so only the client's own time-out
    // can end the request.
    held.hold = true;
    server.queue("GET", kFreePackPath, held);
    server.queue("GET", kPremiumPackPath, Reply::json(404, ""));
    server.queue("GET", kPrivatePetsPath, Reply::json(500, ""));
    // Signed in, so that with nothing cached the free pack's error is the reply.
    session->sign_in("user-1", "token-known");
    auto items = refresh();
    ASSERT_FALSE(items);
    // Three fetches fail in three ways; the result is the free pack's network error, not the 404
    // of the premium pack or the 500 of the private list.
    EXPECT_EQ(items.error(), PetListSyncError::network());
    EXPECT_EQ(free_cache_bytes(), "<none>");
    server.release_held();
}

TEST_F(LibraryRefresh, OfflineOutcomes) {
    // These origins are meant to be out of reach, so requests fail without an HTTP status.
    use_origins("http://127.0.0.1:9", "http://127.0.0.1:9");
    auto signed_out = refresh();
    ASSERT_TRUE(signed_out);
    // With nothing cached, being offline is an empty library when signed out but an error when
    // signed in, as the next step shows.
    EXPECT_TRUE(signed_out->empty());

    session->sign_in("user-1", "token-known");
    auto signed_in = refresh();
    ASSERT_FALSE(signed_in);
    EXPECT_EQ(signed_in.error().wire().dump(), R"({"kind":"network"})");

    // Caches from an earlier refresh still show.
    use_origins(server.origin(), server.origin());
    ASSERT_TRUE(refresh());
    use_origins("http://127.0.0.1:9", "http://127.0.0.1:9");
    auto cached = refresh();
    ASSERT_TRUE(cached);
    // Three pack pets and one private pet, all kept from the refresh made while the server was in
    // reach.
    EXPECT_EQ(cached->size(), 4u);
}

TEST_F(LibraryRefresh, SignedInFetchesPrivatePetsWithTheBearerAfterThePacks) {
    session->sign_in("user-1", "token-known");
    auto items = refresh();
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 4u);
    EXPECT_EQ(items->back().id, kPrivateCat);
    EXPECT_TRUE(items->back().is_private);
    EXPECT_EQ(items->back().source, "private");
    auto log = server.requests();
    // Two pack requests and then the private one. Only the last place is checked, because the
    // order of the two packs is not fixed.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].path, kPrivatePetsPath);
    EXPECT_EQ(log[2].header("authorization"), "Bearer token-known");

    // A failing or malformed private reply keeps the pets fetched before.
    const auto kept = pet_library(*app).private_list();
    for (const char* body : {"", "<html></html>", R"({"pets":[{"id":"x","species":"cat","id":"y"}]})",
                             R"({"pets":[{"id":"x","species":"cat"},{"id":"y"}]})", R"({"pets":[]} x)"}) {
        // An empty body marks the failing case and is sent with a 500. The others are sent with a
        // 200, so their content alone must get them rejected.
        server.queue("GET", kPrivatePetsPath, Reply::json(*body ? 200 : 500, body));
        auto again = refresh();
        ASSERT_TRUE(again) << body;
        EXPECT_EQ(again->size(), 4u) << body;
        EXPECT_EQ(pet_library(*app).private_list(), kept) << body;
    }
    // Offline pending verification: no private request.
    session->set_offline_pending("token-known");
    auto before = server.requests().size();
    ASSERT_TRUE(refresh());
    // Only the two pack requests are added, although a token is present.
    EXPECT_EQ(server.requests().size(), before + 2);
}

TEST_F(LibraryRefresh, CurrentPrivate401SignsOut) {
    session->sign_in("user-1", "token-known");
    // Fills the private list first, so finding it empty after the 401 shows that the sign-out
    // cleared it.
    ASSERT_TRUE(refresh());
    server.queue("GET", kPrivatePetsPath, Reply::json(401, ""));
    auto items = refresh();
    ASSERT_FALSE(items);
    EXPECT_EQ(items.error().wire().dump(), R"({"kind":"accountChanged"})");
    EXPECT_FALSE(session->signed_in());
    EXPECT_TRUE(pet_library(*app).private_list().empty());
    // Exactly one event, although the refresh both signs out and fails.
    ASSERT_EQ(count_events("account-state-changed"), 1u);
    EXPECT_EQ(shell.events().back().payload["status"], "signedOut");
}

TEST_F(LibraryRefresh, StaleRepliesLeaveANewSessionAlone) {
    // Each status could do its own harm: a late 401 could sign the new user out, and a late 200
    // could put the old user's pet into the new list.
    for (int status : {401, 200}) {
        SCOPED_TRACE(status);
        session->sign_in("user-1", "token-known");
        auto held =
            Reply::json(status, R"({"pets":[)" + pack_item_json("stale", "cat", R"("displayName":"Stale")") + "]}");
        held.hold = true;
        server.queue("GET", kPrivatePetsPath, held);
        auto pending = asio::co_spawn(runtime.io(), refresh_pet_library(*app), asio::use_future);
        // The request must be on its way under user-1 before the account changes, or there would
        // be no stale reply to reject.
        ASSERT_TRUE(server.wait_for_held(1, std::chrono::seconds(30)));
        session->sign_out();
        // The new user has the same token on purpose. Comparing tokens would find no difference,
        // so the fence has to notice the change of session itself.
        session->sign_in("user-2", "token-known");
        // Counted after the switch, so the later comparison covers only what the stale reply
        // causes.
        const auto events = count_events("account-state-changed");
        server.release_held();
        auto items = pending.get();
        ASSERT_FALSE(items);
        EXPECT_EQ(items.error(), PetListSyncError::account_changed());
        EXPECT_TRUE(session->signed_in());
        EXPECT_EQ(session->current_bearer(), "token-known");
        EXPECT_EQ(count_events("account-state-changed"), events);
        EXPECT_TRUE(pet_library(*app).private_list().empty());
        // The fixture serves both rounds, so each one has to begin signed out.
        session->sign_out();
    }
}

// No one signs in here, so a refresh makes two requests, and the counts 2 and 4 stand for one and
// two refreshes.
TEST_F(LibraryRefresh, SecondRefreshWaitsForTheFirst) {
    auto held = Reply::json(200, R"({"pets":[]})");
    held.hold = true;
    server.queue("GET", kFreePackPath, held);
    server.queue("GET", kPremiumPackPath, held);
    auto first = asio::co_spawn(runtime.io(), refresh_pet_library(*app), asio::use_future);
    // Both pack requests are held at the same time, which shows that the first refresh is under
    // way and has the gate.
    ASSERT_TRUE(server.wait_for_held(2, std::chrono::seconds(30)));
    auto second = asio::co_spawn(runtime.io(), refresh_pet_library(*app), asio::use_future);
    // The loop below waits until the second refresh is queued at the gate. Without that, a count
    // of two could simply mean that it had not started yet.
    auto& gate = pet_library(*app).refresh_gate();
    while (gate.waiting() == 0) std::this_thread::yield();
    EXPECT_EQ(server.requests().size(), 2u);

    server.release_held();
    ASSERT_TRUE(first.get());
    ASSERT_TRUE(second.get());
    // The second refresh makes its own two requests after the first is done, instead of taking
    // over the first one's result.
    EXPECT_EQ(server.requests().size(), 4u);
}

}  // namespace
}  // namespace tovalin
