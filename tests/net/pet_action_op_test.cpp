// Operations on one action of a pet through the dispatcher against the stand-in: the request
// sent (path, bearer, body bytes), the order in which refusals are decided, the failure kinds,
// the fence around a held reply, and the local clip after a "delete".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "action_lifecycle/runtime.hpp"
#include "app/update_gate.hpp"
#include "core/log.hpp"
#include "pet_library/pet_storage.hpp"
#include "support/db_test_env.hpp"
#include "support/fakes.hpp"
#include "support/pet_action_rig.hpp"
#include "support/stderr_capture.hpp"

namespace tovalin {
namespace {

namespace fs = std::filesystem;
using testing::PetActionRig;

constexpr const char* kPet = "0b4c5a57-3f2e-4f5e-9a51-9c3e2b1d7a01";
// The clip key and the operation travel in the body, so this one path serves every operation on
// the pet. Replies queued under it are used up by the next POST to that pet.
const std::string kPath = std::string(standin::kPetActionsPath) + kPet;

Json row(const std::string& key, const std::string& status = "ready") {
    return {{"clipKey", key}, {"status", status}, {"canRegenerate", true}, {"canDelete", true}};
}

TEST(PetActionOp, EachOperationPostsItsBody) {
    PetActionRig rig;
    rig.boards.set_rows(kPet, Json::array({row("sit_idle"), row("wave_paw")}));
    ASSERT_EQ(rig.op(kPet, "wave_paw", "regenerate").value, Json(nullptr));
    // The padded pet id is trimmed before it becomes part of the path, which is why this call is
    // still found under kPet below. The clip key is sent with its blanks as given.
    ASSERT_EQ(rig.op(" " + std::string(kPet) + " ", " sit_idle ", "mock").value, Json(nullptr));
    ASSERT_EQ(rig.op(kPet, "sit_idle", "delete").value, Json(nullptr));
    // The log is copied before the board is read at the end, so that read cannot add to the three
    // entries counted here.
    auto sent = rig.board_requests(kPet);
    ASSERT_EQ(sent.size(), 3u);
    const char* bodies[] = {R"({"clipKey":"wave_paw","op":"regenerate"})", R"({"clipKey":" sit_idle ","op":"mock"})",
                            R"({"clipKey":"sit_idle","op":"delete"})"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(bodies[i]);
        EXPECT_EQ(sent[i].method, "POST");
        EXPECT_EQ(sent[i].body, bodies[i]);
        EXPECT_EQ(sent[i].header("authorization"), "Bearer " + rig.bearer());
        EXPECT_EQ(sent[i].header("content-type"), "application/json");
    }
    // The service's own effects: "regenerate" queued, the blank key matched nothing, "delete" dropped.
    EXPECT_EQ(rig.boards.rows(kPet), Json::array({row("wave_paw", "queued")}));
    // Reading the board through the app afterwards must agree with the service: two rows, less the
    // deleted one.
    EXPECT_EQ(rig.board(kPet).value.size(), 1u);
}

// The refusals are decided in the order operation name, update gate, sign-in, pet id. The rows
// that break two rules at once prove it: an empty op behind a closed gate answers invalidResponse
// rather than blocked, and ".." while signed out answers notSignedIn rather than invalidResponse.
TEST(PetActionOp, RefusalsBeforeSendingInTheirOrder) {
    PetActionRig rig;
    // Baseline for the last check, which wants the log to have grown, so the loop over the paths
    // has looked at traffic that the cases caused.
    auto before = rig.server.requests().size();
    struct Case {
        const char* name;
        bool update_required;
        bool signed_in;
        std::string pet, op, kind;
    };
    const Case cases[] = {
        {"capitalised op", false, true, kPet, "Delete", R"({"kind":"invalidResponse"})"},
        {"empty op, also behind the gate", true, true, kPet, "", R"({"kind":"invalidResponse"})"},
        {"op with a blank", false, true, kPet, "delete ", R"({"kind":"invalidResponse"})"},
        {"gate", true, true, kPet, "regenerate", R"({"kind":"blocked"})"},
        {"gate before the sign-in", true, false, kPet, "mock", R"({"kind":"blocked"})"},
        {"signed out", false, false, kPet, "delete", R"({"kind":"notSignedIn"})"},
        {"signed out before the id", false, false, "..", "delete", R"({"kind":"notSignedIn"})"},
        {"empty id", false, true, "", "delete", R"({"kind":"invalidResponse"})"},
        {"dot id", false, true, " . ", "regenerate", R"({"kind":"invalidResponse"})"},
        {"dot-dot id", false, true, "..", "mock", R"({"kind":"invalidResponse"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The gate is replaced for each case, because a closed one left over from the row before
        // would turn later answers into blocked.
        rig.harness.app.provide<UpdateGate>(std::make_unique<testing::FixedUpdateGate>(c.update_required));
        // The account carries over from case to case and is changed only where the row needs it.
        // The fifth row signs out, the next two stay signed out, and "empty id" signs in again.
        if (!c.signed_in && rig.auth->current_bearer_token()) {
            ASSERT_TRUE(rig.change_account(false));
        }
        if (c.signed_in && !rig.auth->current_bearer_token()) rig.sign_in_as(testing::account_user("user-a"));
        auto reply = rig.op(c.pet, "sit_idle", c.op);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value.dump(), c.kind);
    }
    // Nothing reached the service but the sign-outs.
    for (const auto& r : rig.server.requests()) EXPECT_FALSE(r.path.starts_with("/api/desktop/pet-actions")) << r.path;
    EXPECT_GT(rig.server.requests().size(), before);
}

TEST(PetActionOp, FailureKinds) {
    PetActionRig rig;
    // The whole body would count as a success. Only the break after four bytes makes it fail, and
    // that is reported as invalidResponse, not as network.
    standin::Reply cut = standin::Reply::json(200, R"({"data":{"ok":true}})");
    cut.break_after = 4;
    struct Case {
        const char* name;
        standin::Reply reply;
        std::string kind;
    };
    // A 2xx reply has to carry JSON, but nothing particular in it: "{}" succeeds while an empty
    // 204 does not. A 402 needs a JSON body to become paymentRequired, with absent figures read as
    // 0; otherwise it falls back to the plain http kind.
    Case cases[] = {
        {"401", standin::Reply::json(401, "{}"), R"({"kind":"notSignedIn"})"},
        {"402 with figures", standin::Reply::json(402, R"({"requiredCredits":20,"balance":5})"),
         R"({"balance":5,"kind":"paymentRequired","required_credits":20})"},
        {"402 without figures", standin::Reply::json(402, "{}"),
         R"({"balance":0,"kind":"paymentRequired","required_credits":0})"},
        {"402 not JSON", standin::Reply::json(402, "Payment Required"), R"({"kind":"http","status":402})"},
        {"403", standin::Reply::json(403, "{}"), R"({"kind":"http","status":403})"},
        {"500 with 1,000 bytes", standin::Reply::json(500, std::string(1000, 'e')), R"({"kind":"http","status":500})"},
        {"204 empty", standin::Reply::json(204, ""), R"({"kind":"invalidResponse"})"},
        {"200 not JSON", standin::Reply::json(200, "ok"), R"({"kind":"invalidResponse"})"},
        {"200 {}", standin::Reply::json(200, "{}"), "null"},
        {"cut body", cut, R"({"kind":"invalidResponse"})"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.server.queue("POST", kPath, c.reply);
        auto reply = rig.op(kPet, "sit_idle", "regenerate");
        // The expected text doubles as the success flag, since a successful operation replies with
        // a JSON null, which dumps as "null".
        EXPECT_EQ(reply.ok, c.kind == "null");
        EXPECT_EQ(reply.value.dump(), c.kind);
    }
    // The 401 in the first row is only reported to the caller. It leaves the session signed in,
    // which is also what lets the later rows get past the sign-in check.
    EXPECT_EQ(rig.status(), AuthSnapshot::Status::signed_in);
    // Stopping the server has to come last, as no later request could get an answer.
    rig.server.stop();
    EXPECT_EQ(rig.op(kPet, "sit_idle", "regenerate").value.dump(), R"({"kind":"network"})");
}

TEST(PetActionOp, HeldReplyAfterSignOutOrNewSignIn) {
    // Both changes are tried because after a new sign-in there is a bearer again, so checking
    // merely that someone is signed in would let the old reply through.
    for (bool new_sign_in : {false, true}) {
        SCOPED_TRACE(new_sign_in ? "new sign-in" : "sign-out");
        PetActionRig rig;
        standin::Reply held = standin::Reply::json(200, "{}");
        held.hold = true;
        rig.server.queue("POST", kPath, held);
        auto pending = rig.start("pet_action_op", Json{{"petId", kPet}, {"clipKey", "sit_idle"}, {"op", "delete"}});
        // Waiting until the server holds the reply proves that the request left under the first
        // account. If the account changed earlier, the operation could be refused before sending
        // and the fence would go untested.
        ASSERT_TRUE(rig.server.wait_for_held(1, std::chrono::seconds(10)));
        ASSERT_TRUE(rig.change_account(new_sign_in));
        rig.server.release_held();
        auto reply = rig.finish(pending);
        EXPECT_FALSE(reply.ok);
        // The held reply is a 200 with "{}", which would be a success had the account stayed the
        // same.
        EXPECT_EQ(reply.value.dump(), R"({"kind":"accountChanged"})");
    }
}

// An adopted pet with an installed clip, its source cache and its raw video.
struct LocalClipRig : PetActionRig {
    // The pet row comes first, then the files, then the lifecycle events that fill the action row.
    // The Ready event needs the manifest path that write_clip returns, so the clip has to be on
    // disk before it.
    LocalClipRig() {
        auto seeded =
            harness.run_sql(std::string("INSERT INTO pet (id, name, status, created_at, updated_at) VALUES ('") + kPet +
                            "', 'Mochi', 'adopted', 0, 0)");
        EXPECT_TRUE(seeded) << seeded.error();
        dir = pet_dir(harness.app, kPet).value();
        fs::create_directories(dir / ".sources" / "sit_idle");
        std::ofstream(dir / ".sources" / "sit_idle" / "meta.json") << "{}";
        std::ofstream(dir / "sit_idle.mp4") << "video";
        auto manifest = test::write_clip(dir, "sit_idle").string();
        // Staging records the raw address and Ready records the manifest as the playable path. All
        // three events carry the same "a1", and each must be applied before the next.
        for (LifecycleEvent e :
             {LifecycleEvent(
                  ev::StageForProcessing{"a1", GenerationMode::Real, ActionSource::RawUrl, "https://cdn/raw.mp4"}),
              LifecycleEvent(ev::BeginProcessing{"a1"}), LifecycleEvent(ev::Ready{"a1", manifest})}) {
            auto applied = apply_lifecycle_event(harness.app, kPet, "sit_idle", std::move(e));
            EXPECT_TRUE(applied) << applied.error();
        }
        // Both columns must be filled here, or finding them cleared later would prove nothing.
        EXPECT_EQ(paths(), "https://cdn/raw.mp4|" + manifest);
        // Drops whatever the seeding emitted, so state_events() counts only what the operation
        // under test causes.
        harness.shell.clear_events();
    }
    // All three pieces must be present, so a delete that removed just one of them also counts as a
    // change.
    bool clip_in_place() const {
        return fs::exists(dir / "sit_idle") && fs::exists(dir / ".sources" / "sit_idle") &&
               fs::exists(dir / "sit_idle.mp4");
    }
    // raw_url|playable_path of the row, read from the file as another program would.
    std::string paths() {
        // In SQLite, joining text with NULL gives NULL, so without ifnull one empty column would
        // hide the other.
        return test::query_text(harness.db().path(),
                                std::string("SELECT ifnull(raw_url,'NULL') || '|' || ifnull(playable_path,'NULL') "
                                            "FROM pet_action WHERE pet_id = '") +
                                    kPet + "' AND action_key = 'sit_idle'");
    }
    std::vector<Json> state_events() const {
        std::vector<Json> out;
        for (const auto& e : harness.shell.events())
            if (e.name == "action-state-changed") out.push_back(e.payload);
        return out;
    }
    fs::path dir;
};

// The blanks around the key matter here: the service is sent " sit_idle " unchanged, yet the local
// reset must still find the clip "sit_idle" and its files.
TEST(PetActionOp, DeleteResetsTheLocalClip) {
    LocalClipRig rig;
    rig.server.queue("POST", kPath, standin::Reply::json(200, R"({"data":{}})"));
    auto reply = rig.op(" " + std::string(kPet) + " ", " sit_idle ", "delete");
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value, Json(nullptr));
    EXPECT_EQ(rig.board_requests(kPet).back().body, R"({"clipKey":" sit_idle ","op":"delete"})");
    EXPECT_FALSE(fs::exists(rig.dir / "sit_idle"));
    EXPECT_FALSE(fs::exists(rig.dir / ".sources" / "sit_idle"));
    EXPECT_FALSE(fs::exists(rig.dir / "sit_idle.mp4"));
    // The action row itself stays and only its two paths are cleared; the text comes from the
    // ifnull calls in paths().
    EXPECT_EQ(rig.paths(), "NULL|NULL");
    auto events = rig.state_events();
    // The whole reset is announced by exactly one state event, which puts the action back to idle.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["phase"], "idle");
}

// The local reset depends on an accepted reply for the same account. In the last row the service
// did accept, but the sign-out came first, so the files, the paths and the event list must stay as
// they were.
TEST(PetActionOp, LocalClipStaysUnlessTheServiceAcceptedTheDelete) {
    struct Case {
        const char* name;
        standin::Reply reply;
        bool signs_out;
        std::string kind;
    };
    standin::Reply held = standin::Reply::json(200, "{}");
    held.hold = true;
    Case cases[] = {
        {"204 empty", standin::Reply::json(204, ""), false, R"({"kind":"invalidResponse"})"},
        {"500", standin::Reply::json(500, "{}"), false, R"({"kind":"http","status":500})"},
        {"accepted after the sign-out", held, true, R"({"kind":"accountChanged"})"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own rig, so damage done by one cannot be blamed on the next, and the
        // sign-out of the last row stays with it.
        LocalClipRig rig;
        rig.server.queue("POST", kPath, c.reply);
        auto pending = rig.start("pet_action_op", Json{{"petId", kPet}, {"clipKey", "sit_idle"}, {"op", "delete"}});
        // Only the held reply can be waited for; in the other rows this wait would run into its
        // ten-second limit and fail the test.
        if (c.signs_out) {
            ASSERT_TRUE(rig.server.wait_for_held(1, std::chrono::seconds(10)));
            ASSERT_TRUE(rig.change_account(false));
            rig.server.release_held();
        }
        auto reply = rig.finish(pending);
        EXPECT_EQ(reply.value.dump(), c.kind);
        EXPECT_TRUE(rig.clip_in_place());
        EXPECT_NE(rig.paths(), "NULL|NULL");
        EXPECT_TRUE(rig.state_events().empty());
    }
}

// The service accepts both deletes, so both reply null. A local step that finds no pet, or that
// rejects the key, does not turn an accepted delete into an error.
TEST(PetActionOp, DeleteForAPetOrKeyNotHereChangesNothingLocally) {
    ::setenv("TOVALIN_DEBUG", "1", 1);
    // The rig is built after the variable is set, so nothing it logs can settle the debug setting
    // first.
    LocalClipRig rig;
    const std::string other_pet = "5f4e3d2c-1b0a-4987-8654-3210fedcba98";
    rig.server.queue("POST", std::string(standin::kPetActionsPath) + other_pet, standin::Reply::json(200, "{}"));
    rig.server.queue("POST", kPath, standin::Reply::json(200, "{}"));
    auto captured = rig.harness.home.root() / "stderr.txt";
    testing::StderrToFile to_file(captured);
    auto not_here = rig.op(other_pet, "sit_idle", "delete");
    auto no_clip = rig.op(kPet, "Not A Key", "delete");
    // Stderr is put back right after the two calls, so the file holds their output and not that of
    // the checks.
    to_file.restore();
    EXPECT_EQ(not_here.value, Json(nullptr));
    EXPECT_EQ(no_clip.value, Json(nullptr));
    EXPECT_TRUE(rig.clip_in_place());
    EXPECT_TRUE(rig.state_events().empty());
    // The skip stands below the checks on replies, files and events, so those run even where
    // logging is off and only the log texts are left out.
    if (!debug_logging_enabled()) GTEST_SKIP() << "debug logging was switched off earlier in this process";
    std::string err = testing::read_text(captured);
    EXPECT_NE(err.find("[tovalin-pet-details] pet_action_op petId=" + other_pet + " clipKey=sit_idle op=delete\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[tovalin-pet-details] pet action delete local clip failed: Invalid action clip.\n"),
              std::string::npos)
        << err;
    // The pet that is not here is skipped without a word.
    EXPECT_EQ(err.find("Adopt this pet"), std::string::npos) << err;
    // The debug lines name the pet, key and operation, but must never contain the token that was
    // sent with them.
    EXPECT_EQ(err.find(rig.bearer()), std::string::npos);
}

}  // namespace
}  // namespace tovalin
