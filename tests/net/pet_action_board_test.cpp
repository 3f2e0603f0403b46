// A pet's action board through the dispatcher against the stand-in: the rows as written (each
// reply's exact JSON), the request sent, the failure kinds, the fence around a held reply and
// the ids that cannot be one path segment.
#include <gtest/gtest.h>

#include "action_lifecycle/board.hpp"
#include "core/log.hpp"
#include "support/pet_action_rig.hpp"
#include "support/stderr_capture.hpp"

namespace tovalin {
namespace {

using testing::PetActionRig;

constexpr const char* kPet = "6f1c2b9e-0d3a-4e5f-8a71-2c4d5e6f7a01";
// The exact path replies are queued under, so a request to any other path would not pick them up.
const std::string kPath = std::string(standin::kPetActionsPath) + kPet;

// Takes rows as JSON text and splices it in unparsed: "[]" becomes {"data":{"rows":[]}}.
standin::Reply board_reply(const std::string& rows) {
    return standin::Reply::json(200, R"({"data":{"rows":)" + rows + "}}");
}

// Members stand in the reverse of the written order, with an unknown one in front, so the expected
// text can only come from rows being rebuilt and not passed through.
constexpr const char* kFullRow =
    R"({"extra":1,"rawFileName":"r.mov","rawUrl":"https://cdn/r.mov","webmFileName":"w.webm",)"
    R"("webmUrl":"https://cdn/w.webm","mp4FileName":"m.mp4","mp4Url":"https://cdn/m.mp4",)"
    R"("canDelete":false,"canRegenerate":true,"status":"ready","clipKey":"sit_idle"})";
constexpr const char* kFullRowWritten =
    R"({"clipKey":"sit_idle","status":"ready","canRegenerate":true,"canDelete":false,)"
    R"("mp4Url":"https://cdn/m.mp4","mp4FileName":"m.mp4","webmUrl":"https://cdn/w.webm",)"
    R"("webmFileName":"w.webm","rawUrl":"https://cdn/r.mov","rawFileName":"r.mov"})";
// The status holds an escaped quote, which has to be escaped again on the way out. The six address
// members are absent and are written as null.
constexpr const char* kBareRow = R"({"clipKey":"wave","status":"q\"ueued","canRegenerate":false,"canDelete":true})";
constexpr const char* kBareRowWritten =
    R"({"clipKey":"wave","status":"q\"ueued","canRegenerate":false,"canDelete":true,"mp4Url":null,)"
    R"("mp4FileName":null,"webmUrl":null,"webmFileName":null,"rawUrl":null,"rawFileName":null})";

TEST(PetActionBoard, RowsAsWritten) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> reply;  // none: invalidResponse
    };
    // Copied into strings so that cases can cut off the closing brace with substr and append
    // members, as in ,"rawUrl":5} to give an address the wrong type.
    const std::string bare(kBareRow), full(kFullRow);
    // One bad row fails the whole reply, even after a good one, and so does a repeated member or
    // text after the envelope. Unknown members are ignored both in a row and beside "data".
    Case cases[] = {
        {"no rows", R"( {"data":{"rows":[]}} )", "[]"},
        {"full row, members reordered, extra dropped", R"({"data":{"rows":[)" + full + "]}}",
         std::string("[") + kFullRowWritten + "]"},
        {"absent and null addresses, order kept",
         R"({"data":{"rows":[)" + bare.substr(0, bare.size() - 1) + R"(,"mp4Url":null},)" + full + "]},\"x\":2}",
         std::string("[") + kBareRowWritten + "," + kFullRowWritten + "]"},
        {"a row without canDelete spoils all",
         R"({"data":{"rows":[)" + full + R"(,{"clipKey":"a","status":"s","canRegenerate":true}]}})", std::nullopt},
        {"a flag of another type",
         R"({"data":{"rows":[{"clipKey":"a","status":"s","canRegenerate":1,"canDelete":true}]}})", std::nullopt},
        {"an address of another type", R"({"data":{"rows":[)" + bare.substr(0, bare.size() - 1) + R"(,"rawUrl":5}]}})",
         std::nullopt},
        {"a member twice", R"({"data":{"rows":[)" + bare.substr(0, bare.size() - 1) + R"(,"status":"b"}]}})",
         std::nullopt},
        {"a row that is no object", R"({"data":{"rows":[[]]}})", std::nullopt},
        {"no rows member", R"({"data":{}})", std::nullopt},
        {"rows of another type", R"({"data":{"rows":{}}})", std::nullopt},
        {"no data", R"({"rows":[]})", std::nullopt},
        {"an array envelope", R"([{"rows":[]}])", std::nullopt},
        {"trailing text", R"({"data":{"rows":[]}} x)", std::nullopt},
        {"not JSON", "<html>", std::nullopt},
        {"empty", "", std::nullopt},
    };
    // One rig serves all cases; each queues one reply and makes one call, so the pairs stay in
    // step.
    PetActionRig rig;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.server.queue("GET", kPath, standin::Reply::json(200, c.body));
        auto reply = rig.board(kPet);
        EXPECT_EQ(reply.ok, c.reply.has_value());
        // Compares the dumped text, so member order, nulls and escapes count, not just equal
        // values.
        EXPECT_EQ(reply.value.dump(), c.reply.value_or(R"({"kind":"invalidResponse"})"));
    }
}

TEST(PetActionBoard, RequestSentToTheTrimmedIdWithTheBearer) {
    PetActionRig rig;
    rig.boards.set_rows(kPet, Json::parse(std::string("[") + kBareRow + "]"));
    // The last three bytes are U+2003, an em space, so trimming has to cover Unicode spaces as
    // well as ASCII ones.
    auto reply = rig.board(std::string(" \t") + kPet + "\xE2\x80\x83");
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value.dump(), std::string("[") + kBareRowWritten + "]");
    auto sent = rig.board_requests(kPet);
    // Looked up under the bare id: one hit shows that the padding was gone before the path was
    // built.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].query, "");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer " + rig.bearer());
    EXPECT_EQ(sent[0].body, "");
    EXPECT_FALSE(sent[0].has_header("content-type"));
}

// Covers the URL builder alone, without a server. Trailing slashes on the origin are dropped so
// the path does not start with several. In the encoded example, é becomes %C3%A9 because its UTF-8
// bytes are encoded one by one.
TEST(PetActionBoard, AddressOfAnId) {
    const ServiceOrigins h{"http://h"};
    EXPECT_EQ(pet_actions_url(ServiceOrigins{"https://api.example//"}, " p1 "),
              "https://api.example/api/desktop/pet-actions/p1");
    // One segment: every byte outside the unreserved set is encoded, "/" and "%" included.
    EXPECT_EQ(pet_actions_url(h, "a b/é?.."), "http://h/api/desktop/pet-actions/a%20b%2F%C3%A9%3F..");
    // Three dots are an ordinary segment. Only "." and ".." have a special meaning in a path,
    // where URL normalisation would drop them or climb a level.
    EXPECT_EQ(pet_actions_url(h, "..."), "http://h/api/desktop/pet-actions/...");
    // The rule applies to the trimmed id, so blank ids and padded dots yield no URL either.
    for (const char* id : {"", " \t", " . ", "..", "\xE2\x80\x83..\n"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(pet_actions_url(h, id), std::nullopt);
    }
}

TEST(PetActionBoard, DotSegmentIdsSendNothing) {
    PetActionRig rig;
    // Counted up front, as setting up the rig may already have sent requests of its own.
    auto before = rig.server.requests().size();
    for (const char* id : {"", " . ", ".."}) {
        SCOPED_TRACE(id);
        auto reply = rig.board(id);
        EXPECT_FALSE(reply.ok);
        // No reply existed to be invalid; the caller gets the same kind as for an unreadable one.
        EXPECT_EQ(reply.value.dump(), R"({"kind":"invalidResponse"})");
    }
    EXPECT_EQ(rig.server.requests().size(), before);
}

TEST(PetActionBoard, FailureKinds) {
    PetActionRig rig;
    standin::Reply cut = board_reply("[]");
    // The status still arrives as 200 but the body breaks off, which counts as an invalid response
    // and not as a network failure.
    cut.break_after = 5;
    struct Case {
        const char* name;
        standin::Reply reply;
        std::string kind;
    };
    // Only 401 has its own kind. Other statuses share "http" with the number, and the credit
    // figures in the 402 body are not passed on.
    Case cases[] = {
        {"401", standin::Reply::json(401, "{}"), R"({"kind":"notSignedIn"})"},
        {"402 with figures", standin::Reply::json(402, R"({"requiredCredits":10,"balance":2})"),
         R"({"kind":"http","status":402})"},
        {"403", standin::Reply::json(403, "{}"), R"({"kind":"http","status":403})"},
        {"500 with rows", board_reply("[]"), R"({"kind":"http","status":500})"},
        {"302 not followed", standin::Reply::redirect(302, rig.server.url("/elsewhere")),
         R"({"kind":"http","status":302})"},
        {"cut body", cut, R"({"kind":"invalidResponse"})"},
    };
    // Index 3 is the "500 with rows" case, so keep it in step when inserting cases above. Its body
    // is well formed, which shows that the status decides before the rows are considered.
    cases[3].reply.status = 500;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.server.queue("GET", kPath, c.reply);
        auto reply = rig.board(kPet);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value.dump(), c.kind);
    }
    EXPECT_EQ(rig.requests_to("/elsewhere").size(), 0u);
    // A 401 leaves the sign-in alone.
    EXPECT_EQ(rig.status(), AuthSnapshot::Status::signed_in);
    // The token is still there too, so one refused request does not cost the user the session.
    EXPECT_TRUE(rig.auth->current_bearer_token());

    // A pet the service does not know: its 404. Nothing to reach: network.
    EXPECT_EQ(rig.board("unknown").value.dump(), R"({"kind":"http","status":404})");
    // Must stay last, since every earlier check needs the server. With it stopped there is no HTTP
    // status to report.
    rig.server.stop();
    EXPECT_EQ(rig.board(kPet).value.dump(), R"({"kind":"network"})");
}

TEST(PetActionBoard, SignedOutSendsNothing) {
    PetActionRig rig;
    ASSERT_TRUE(rig.change_account(false));
    // Counted after the sign-out, so any request the sign-out makes is not mistaken for one made
    // by the board.
    auto before = rig.server.requests().size();
    auto reply = rig.board(kPet);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value.dump(), R"({"kind":"notSignedIn"})");
    EXPECT_EQ(rig.server.requests().size(), before);
}

TEST(PetActionBoard, HeldReplyAfterSignOutOrNewSignIn) {
    for (bool new_sign_in : {false, true}) {
        SCOPED_TRACE(new_sign_in ? "new sign-in" : "sign-out");
        PetActionRig rig;
        // Malformed: the account fence is decided before the body is read.
        standin::Reply held = standin::Reply::json(200, "not json");
        // Holding the reply keeps the request in flight while the account changes. Both ways of
        // changing it must give the same answer.
        held.hold = true;
        rig.server.queue("GET", kPath, held);
        // Started without waiting for the answer: a blocking call would never return, as the reply
        // is released further down.
        auto pending = rig.start("pet_action_board", Json{{"petId", kPet}});
        // Waits until the server has the request, so it was sent under the old account. Changing
        // the account sooner could stop the request from being sent at all and test something
        // else.
        ASSERT_TRUE(rig.server.wait_for_held(1, std::chrono::seconds(10)));
        ASSERT_TRUE(rig.change_account(new_sign_in));
        // Released only after the change has completed; otherwise the reply could be handled while
        // the old account was still current.
        rig.server.release_held();
        auto reply = rig.finish(pending);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value.dump(), R"({"kind":"accountChanged"})");
    }
}

TEST(PetActionBoard, DebugLines) {
    ::setenv("TOVALIN_DEBUG", "1", 1);
    // Skips when the switch does not take effect, because the lines checked below would then not
    // be written.
    if (!debug_logging_enabled()) GTEST_SKIP() << "debug logging was switched off earlier in this process";
    PetActionRig rig;
    // The body is 200 bytes over what the log shows: 800 are printed and the remainder is given as
    // "(+200 bytes)".
    rig.server.queue("GET", kPath, standin::Reply::json(500, std::string(1000, 'e')));
    rig.server.queue("GET", kPath, standin::Reply::json(200, R"({"data":{}})"));
    auto captured = rig.harness.home.root() / "stderr.txt";
    // Redirected only after the rig is up and the replies are queued, so the file holds little
    // besides the two calls. It lies in the rig's home, so the rig has to outlive the reading.
    testing::StderrToFile to_file(captured);
    auto failed = rig.board(kPet);
    auto unparsed = rig.board(kPet);
    // Standard error is put back before the file is read and before the assertions run.
    to_file.restore();
    // The callers get the bare kinds; the body excerpt and the name of the missing field go to the
    // log alone.
    EXPECT_EQ(failed.value.dump(), R"({"kind":"http","status":500})");
    EXPECT_EQ(unparsed.value.dump(), R"({"kind":"invalidResponse"})");
    std::string err = testing::read_text(captured);
    const std::string url = rig.server.url(kPath);
    EXPECT_NE(err.find("[tovalin-pet-details] GET " + url + " \u2192 HTTP 500 body=" + std::string(800, 'e') +
                       "\u2026 (+200 bytes)\n"),
              std::string::npos)
        << err.substr(0, 2000);
    EXPECT_NE(err.find("[tovalin-pet-details] GET " + url + " \u2192 parse failed: missing field `rows`"),
              std::string::npos)
        << err;
    // Both requests carried the bearer token, and it must appear nowhere in the captured text.
    EXPECT_EQ(err.find(rig.bearer()), std::string::npos);
}

}  // namespace
}  // namespace tovalin
