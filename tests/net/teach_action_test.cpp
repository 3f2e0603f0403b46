// Teaching an action through the real dispatcher on a real database, signed in at the stand-in
// over loopback HTTP: the roads of teach_action (reply, row, requests, pools), the generation
// task's outcomes for every scripted failure, the account fence around a held reply and the
// debug lines.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "action_lifecycle/dispatch.hpp"
#include "action_lifecycle/runtime.hpp"
#include "action_lifecycle/transition.hpp"
#include "core/log.hpp"
#include "pet_library/library_state.hpp"
#include "support/db_test_env.hpp"
#include "support/stderr_capture.hpp"
#include "support/teach_rig.hpp"

namespace tovalin {
namespace {

using testing::TeachRig;

// Where built-in actions such as `tease` are requested; keys from a pet's catalog go to the path
// below instead.
constexpr const char* kActionGen = "/api/desktop/action-gen";
constexpr const char* kCatalogStart = "/api/desktop/catalog-actions/start";

// Accepts lower-case hex only, with 4 as the version digit and 8, 9, a or b opening the fourth
// group.
bool is_uuid_v4(const std::string& text) {
    static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(text, form);
}

// The folders are made first because ofstream does not create them. The temporary stream closes at
// the end of its statement, so the bytes are in the file on return.
void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The length is given because the zero bytes would end the text early: 4 + 8 + 4 = 16. The literal
// is split after \x18 because the `f` that follows is a hex digit and would be read as part of the
// escape.
constexpr std::string_view kMp4Head(
    "\0\0\0\x18"
    "ftypisom\0\0\0\0",
    16);

// No row, or one whose task_id is NULL.
bool no_task_id(const std::string& row) {
    // Rows come as task_id|raw_url|playable_path with NULL spelled out, so a missing task id shows
    // as a leading "NULL|".
    return row.empty() || row.starts_with("NULL|");
}

// Gives "<status>/<detail>" for one pipeline step. The detail is dumped as JSON and so keeps its
// quotes, as in running/"queued"; a step that is not in the pipeline gives "absent".
std::string step_of(const Json& state, std::string_view id) {
    for (const auto& step : state["pipeline"])
        if (step["id"] == id) return step["status"].get<std::string>() + "/" + step["detail"].dump();
    return "absent";
}

// What the pools hold, as the administrator's queue snapshot shows them: "g:<active>/<waiting>
// p:<active>/<waiting>".
std::string pools_of(TeachRig& rig) {
    // Asks through the dispatcher, as the control panel would. A refusal comes back as text
    // instead of failing the test, which lets the signed-out test compare it.
    auto snapshot = rig.harness.call("get_teach_queue_snapshot", Json::object(), "control-panel");
    if (!snapshot.ok) return "error " + snapshot.value.dump();
    auto count = [&](const char* pool, const char* part) { return snapshot.value[pool][part].size(); };
    return fmt::format("g:{}/{} p:{}/{}", count("generation", "active"), count("generation", "waiting"),
                       count("processing", "active"), count("processing", "waiting"));
}

// Each case prepares what a pet already has, teaches `tease` and checks which road was taken: the
// phase it rests in, the source, the requests sent, the pools and the stored row. Reusable
// material must cost no generation request, unless a new one is forced.
TEST(TeachAction, Roads) {
    struct Case {
        const char* name;
        // Runs on a fresh rig before teach_action, so the material is in place when the road is
        // chosen.
        std::function<void(TeachRig&)> prepare;
        Json extra;
        const char* settled_phase;  // where the action comes to rest (the processing pool is not started)
        const char* source;
        std::size_t action_gen_requests;
        const char* pools;
        const char* row;  // task_id|raw_url|playable_path; "<task>" the stand-in's task id, "<clip>" the manifest
    };
    auto clip = [](TeachRig& rig) { test::write_clip(rig.pet_directory(), "tease"); };
    // The blanks around the URL are deliberate: a padded value must still count as a playable ZIP.
    auto stored_zip = [](TeachRig& rig) {
        ASSERT_TRUE(
            rig.sql("INSERT INTO pet_action (pet_id, action_key, playable_zip_url, created_at_ms, updated_at_ms) "
                    "VALUES ('" +
                    rig.pet + "', 'tease', ' https://cdn.example/t.zip ', 1, 1)"));
    };
    // The listed key is padded with blanks and must still match `tease`. The entry offers a raw
    // video as well as a ZIP, and the expected source shows that the ZIP wins. The pet_action
    // table gets no row on this road.
    auto listed_zip = [](TeachRig& rig) {
        PetListEntry entry;
        entry.id = rig.pet;
        entry.actions = {{" tease ", "https://cdn.example/raw.mp4", std::string("https://cdn.example/listed.zip")}};
        pet_library(rig.harness.app).store_public(PublicPetPack::free, {entry});
    };
    auto raw_url = [](TeachRig& rig) {
        ASSERT_TRUE(
            rig.sql("INSERT INTO pet_action (pet_id, action_key, raw_url, created_at_ms, updated_at_ms) "
                    "VALUES ('" +
                    rig.pet + "', 'tease', 'https://cdn.example/raw.mp4', 1, 1)"));
    };
    auto cached = [](TeachRig& rig) { write_bytes(rig.pet_directory() / "tease.mp4", kMp4Head); };
    // Puts an installed clip, both kinds of ZIP and a cached video in place at once, to show that
    // forceNew passes over them all.
    auto everything = [&](TeachRig& rig) {
        clip(rig);
        stored_zip(rig);
        listed_zip(rig);
        cached(rig);
    };
    Json force = {{"forceNew", true}};
    // To read a case: "raw URL" rests in process_queued with source raw_url, sends 0 generation
    // requests and holds one active processing job, g:0/0 p:1/0. Where the row is "", the action
    // must have no row at all.
    Case cases[] = {
        {"installed clip", clip, {}, "ready", "null", 0, "g:0/0 p:0/0", "NULL|NULL|<clip>"},
        {"stored playable ZIP",
         stored_zip,
         {},
         "process_queued",
         "\"playable_zip\"",
         0,
         "g:0/0 p:1/0",
         "NULL|NULL|NULL"},
        {"listed playable ZIP", listed_zip, {}, "process_queued", "\"playable_zip\"", 0, "g:0/0 p:1/0", ""},
        {"raw URL",
         raw_url,
         {},
         "process_queued",
         "\"raw_url\"",
         0,
         "g:0/0 p:1/0",
         "NULL|https://cdn.example/raw.mp4|NULL"},
        {"cached raw video", cached, {}, "process_queued", "\"local_file\"", 0, "g:0/0 p:1/0", ""},
        {"nothing reusable", [](TeachRig&) {}, {}, "queued", "\"cloud\"", 1, "g:1/0 p:0/0", "<task>|NULL|NULL"},
        {"force new over everything", everything, force, "queued", "\"cloud\"", 1, "g:1/0 p:0/0", "<task>|NULL|NULL"},
        {"stored task id",
         [](TeachRig& rig) {
             // A task id left from earlier is taken up again: the action occupies a generation
             // slot, g:1/0, yet no request goes out and the row keeps its id.
             ASSERT_TRUE(
                 rig.sql("INSERT INTO pet_action (pet_id, action_key, task_id, created_at_ms, updated_at_ms) "
                         "VALUES ('" +
                         rig.pet + "', 'tease', '6f1c7c1e-5a7b-4c6d-8e9f-0a1b2c3d4e5f', 1, 1)"));
         },
         {},
         "queued",
         "\"cloud\"",
         0,
         "g:1/0 p:0/0",
         "6f1c7c1e-5a7b-4c6d-8e9f-0a1b2c3d4e5f|NULL|NULL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TeachRig rig;
        // Must come before teaching. A handed-off job then stays active in the processing pool,
        // and process_queued is a resting place the test can check.
        rig.hold_processing_jobs();
        c.prepare(rig);
        auto reply = rig.teach("tease", c.extra);
        ASSERT_TRUE(reply.ok) << reply.value;
        EXPECT_EQ(reply.value["actionKey"], "tease");
        // The command replies before the work is done, so the phase has to be waited for.
        ASSERT_TRUE(rig.wait_for([&] { return phase_name(rig.record("tease").phase) == c.settled_phase; }))
            << phase_name(rig.record("tease").phase);
        auto state = action_state_json(rig.record("tease"));
        EXPECT_EQ(state["source"].dump(), c.source);
        EXPECT_EQ(rig.requests(kActionGen), c.action_gen_requests);
        // The dispatch pass that starts a handed-off job runs on the runtime's thread.
        EXPECT_TRUE(rig.wait_for([&] { return pools_of(rig) == c.pools; })) << pools_of(rig);
        std::string row = c.row;
        if (auto at = row.find("<task>"); at != std::string::npos) {
            ASSERT_EQ(rig.actions.tasks().size(), 1u);
            row.replace(at, 6, rig.actions.tasks()[0].id);
            EXPECT_EQ(state["taskId"], rig.actions.tasks()[0].id);
            EXPECT_TRUE(is_uuid_v4(rig.actions.tasks()[0].id));
            // One request, with the session's bearer.
            auto sent = rig.requests_to(kActionGen);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].header("authorization"), "Bearer " + *rig.auth->current_bearer_token());
            // In this table forceNew is present just where it is true, so its presence is enough.
            bool forced = c.extra.contains("forceNew");
            EXPECT_EQ(sent[0].body,
                      fmt::format(R"({{"clipKey":"tease","forceNew":{},"generationMode":"real","petId":"{}"}})",
                                  forced ? "true" : "false", rig.pet));
            // A forced run skips the search for something playable; an ordinary one completes it
            // and notes that nothing was found.
            EXPECT_EQ(step_of(state, "playable"), forced ? "skipped/\"force_new\"" : "completed/\"missing_playable\"");
            EXPECT_EQ(step_of(state, "video"), "running/\"queued\"");
            // The user saw it queued by them, starting, then queued at the service (the event goes out
            // after the record changes).
            EXPECT_TRUE(rig.wait_for([&] {
                auto heard = rig.heard_phases("tease");
                return !heard.empty() && heard.back() == "queued";
            }));
            // The whole list is compared, so a repeated, missing or swapped phase fails as well.
            EXPECT_EQ(rig.heard_phases("tease"), (std::vector<std::string>{"user_queued", "starting", "queued"}));
        }
        if (auto at = row.find("<clip>"); at != std::string::npos)
            row.replace(at, 6, (rig.pet_directory() / "tease" / "manifest.json").string());
        EXPECT_EQ(rig.row("tease"), row);
    }
}

constexpr const char* kPet = "0b4c5a57-3f2e-4f5e-9a51-9c3e2b1d7a01";  // the rig's pet
// Has to be a well-formed UUID, since a reply with any other task id is refused as invalid.
constexpr const char* kTaskA = "6f1c7c1e-5a7b-4c6d-8e9f-0a1b2c3d4e5f";

// A job reply with one member replaced (an empty value: left out).
std::string job_reply(std::string_view member = "", std::string_view value = "") {
    Json data = Json::parse(fmt::format(
        R"({{"taskId":"{}","petId":"p","clipKey":"tease","status":"queued","videoUrl":null,"rawVideoUrl":null,)"
        R"("clipVideoUrl":null,"mediaType":null,"expiresAt":null,"errorMessage":null,"createdAt":"c","updatedAt":"u",)"
        R"("metrics":{{}}}})",
        kTaskA));
    // The value is parsed as JSON, so a text needs its own quotes: job_reply("taskId",
    // R"("task-17")") sets a string, while job_reply("metrics") removes the member.
    if (!member.empty()) {
        if (value.empty())
            data.erase(std::string(member));
        else
            data[std::string(member)] = Json::parse(value);
    }
    return Json{{"data", data}}.dump();
}

// The output goes into the reply as it stands and must be valid JSON; left out, it is null.
std::string catalog_reply(std::string status, std::string output = "null") {
    return fmt::format(R"({{"data":{{"taskId":"{}","status":"{}","kind":"catalog_action","error":null,"output":{}}}}})",
                       kTaskA, status, output);
}

// A key from the pet's catalog goes to the catalog path and not to action-gen. The service's first
// answer decides how far the action gets: a queued or generating task keeps its generation slot,
// while a completed one moves straight on to processing.
TEST(TeachAction, CatalogActions) {
    struct Case {
        const char* name;
        std::optional<standin::Reply> scripted;
        const char* phase;
        const char* pools;
    };
    // The blanks around the asset's URL must be gone from the record's input_url, which is checked
    // below.
    const std::string asset = R"({"assets":[{"url":" https://cdn.example/t.mp4 ","mimeType":"video/mp4"}]})";
    Case cases[] = {
        {"stand-in's queued task", std::nullopt, "queued", "g:1/0 p:0/0"},
        {"generating", standin::Reply::json(200, catalog_reply("generating")), "generating", "g:1/0 p:0/0"},
        {"completed with an asset", standin::Reply::json(200, catalog_reply("completed", asset)), "process_queued",
         "g:0/0 p:1/0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TeachRig rig;
        rig.hold_processing_jobs();
        rig.accounts->set_catalog(rig.pet, standin::sample_catalog_actions());
        // The catalog has to be fetched before teaching: a key that the pet's known catalog lacks
        // is refused.
        auto fetched = rig.harness.call("fetch_catalog_actions", Json{{"petId", rig.pet}}, "control-panel");
        ASSERT_TRUE(fetched.ok) << fetched.value;
        if (c.scripted) rig.server.queue("POST", kCatalogStart, *c.scripted);
        auto reply = rig.teach("wave_paw");
        ASSERT_TRUE(reply.ok) << reply.value;
        ASSERT_TRUE(rig.wait_for([&] { return phase_name(rig.record("wave_paw").phase) == c.phase; }))
            << phase_name(rig.record("wave_paw").phase);
        EXPECT_EQ(rig.requests(kActionGen), 0u);
        auto sent = rig.requests_to(kCatalogStart);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].body,
                  R"({"clipKey":"wave_paw","forceNew":false,"generationMode":"real","petId":")" + rig.pet + "\"}");
        auto record = rig.record("wave_paw");
        std::string task = c.scripted ? kTaskA : rig.actions.tasks().at(0).id;
        EXPECT_EQ(record.task_id, task);
        // A completed task alone brings an asset, so the other cases have no input URL to compare.
        if (std::string(c.phase) == "process_queued") {
            EXPECT_EQ(record.input_url, "https://cdn.example/t.mp4");
        }
        // The dispatch pass that starts a handed-off job runs on the runtime's thread.
        EXPECT_TRUE(rig.wait_for([&] { return pools_of(rig) == c.pools; })) << pools_of(rig);
    }
}

// Refusals: nothing written, nothing sent, nothing heard.
TEST(TeachAction, RefusalsLeaveNoTrace) {
    struct Case {
        const char* name;
        Json args;
        // The exact error expected. An empty text marks the case whose argument has the wrong
        // type: its error is a plain message, compared by its beginning, and not an object with a
        // kind.
        std::string reply;
    };
    const std::string pet = kPet;
    // Builds arguments for the rig's pet; members of `extra` are added last and replace those of
    // the same name.
    auto args = [&](std::string key, Json extra = Json::object()) {
        Json a = {{"petId", pet}, {"actionKey", std::move(key)}};
        for (auto& [k, v] : extra.items()) a[k] = v;
        return a;
    };
    // Each case breaks one thing: the pet, the type of an argument, the length or form of the key,
    // or its place in the catalog. The path-like key comes with forceNew to show that forcing a
    // generation does not get round the key check.
    Case cases[] = {
        {"pet not adopted",
         {{"petId", "1b4c5a57-3f2e-4f5e-9a51-9c3e2b1d7a01"}, {"actionKey", "tease"}},
         R"({"kind":"invalidResponse"})"},
        {"forceNew a string", args("tease", {{"forceNew", "yes"}}), ""},
        {"a 100 kB key", args(std::string(100'000, 'k')), R"({"kind":"invalidResponse"})"},
        {"a path as key with force new", args("../x", {{"forceNew", true}}), R"({"kind":"invalidResponse"})"},
        {"a catalog key the pet's catalog lacks", args("fly_away"), R"({"kind":"invalidResponse"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TeachRig rig;
        auto reply = rig.harness.call("teach_action", c.args, "control-panel");
        EXPECT_FALSE(reply.ok);
        if (c.reply.empty())
            EXPECT_TRUE(
                reply.value.get<std::string>().starts_with("invalid args `forceNew` for command `teach_action`"))
                << reply.value;
        else
            EXPECT_EQ(reply.value.dump(), c.reply);
        rig.wait_for([] { return false; }, std::chrono::milliseconds(0));
        auto db = rig.harness.db().path();
        // Counts the whole table, so a row under a different pet or key would be noticed too.
        EXPECT_EQ(test::query_text(db, "SELECT count(*) FROM pet_action"), "0");
        EXPECT_EQ(rig.requests(kActionGen) + rig.requests(kCatalogStart), 0u);
        EXPECT_TRUE(rig.heard_phases(c.args["actionKey"].get<std::string>()).empty());
        EXPECT_EQ(pools_of(rig), "g:0/0 p:0/0");
    }
}

// The first teach goes through before the gate closes, which leaves a queued action. Then every
// key must be blocked, "../x" included: with the gate open that key gives invalidResponse, so the
// gate is asked before the key is looked at.
TEST(TeachAction, UpdateRequiredBlocksEveryAction) {
    TeachRig rig;
    ASSERT_TRUE(rig.teach("tease").ok);
    ASSERT_TRUE(rig.wait_for_phase("tease", ActionPhase::Queued));
    rig.gate->required = true;
    for (const char* key : {"tease", "lick_paw", "wave_paw", "../x"}) {
        SCOPED_TRACE(key);
        auto reply = rig.teach(key, {{"forceNew", true}});
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value.dump(), R"({"kind":"blocked"})");
    }
    // The one request belongs to the teach before the gate closed.
    EXPECT_EQ(rig.requests(kActionGen), 1u);
}

// A second call for an action whose job is still running joins that job, even when it asks for
// forceNew. The held reply keeps the first job unfinished while both calls are answered.
TEST(TeachAction, TwoQuickCallsQueueOneJob) {
    TeachRig rig;
    auto held = standin::Reply::json(200, job_reply());
    held.hold = true;
    rig.server.queue("POST", kActionGen, held);
    // Both calls are started before either is waited for, so the second does not depend on the
    // first one's reply.
    auto first = rig.start("teach_action", {{"petId", rig.pet}, {"actionKey", "tease"}});
    auto second = rig.start("teach_action", {{"petId", rig.pet}, {"actionKey", "tease"}, {"forceNew", true}});
    auto a = rig.finish(first), b = rig.finish(second);
    ASSERT_TRUE(a.ok && b.ok) << a.value << b.value;
    // Both calls have already succeeded here with the service's answer still held: teach_action
    // does not wait for the service.
    ASSERT_TRUE(rig.server.wait_for_held(1, std::chrono::seconds(10)));
    EXPECT_EQ(pools_of(rig), "g:1/0 p:0/0");
    rig.server.release_held();
    ASSERT_TRUE(rig.wait_for_phase("tease", ActionPhase::Queued));
    EXPECT_EQ(rig.record("tease").task_id, kTaskA);
    // Counted after the job has its task id, when a second job would have had the chance to send
    // its own request.
    EXPECT_EQ(rig.requests(kActionGen), 1u);
}

// Each scripted failure ends the attempt; a second action waiting for the one generation slot
// starts once it is freed, and teaching again works.
TEST(TeachAction, ScriptedFailures) {
    struct Case {
        const char* name;
        standin::Reply reply;
        const char* error;
    };
    // The connection breaks after 20 bytes, in the middle of the JSON. The 200 status does not
    // save it: the error is that of an unusable reply.
    auto cut = standin::Reply::json(200, job_reply());
    cut.break_after = 20;
    auto html = standin::Reply::json(200, "<html>busy</html>");
    html.content_type = "text/html";
    // A bad status gives "HTTP <n>", except 401, which reads as not signed in. The redirect is
    // reported and not followed. The 402 has 2.5 as a figure and ends as a plain failure, whereas
    // whole figures lead to the payment state tested further down.
    Case cases[] = {
        {"401", standin::Reply::json(401, R"({"message":"Unauthorized"})"), "not signed in"},
        {"402 with fractional figures", standin::Reply::json(402, R"({"requiredCredits":2.5,"balance":1})"),
         "HTTP 402"},
        {"500", standin::Reply::json(500, R"({"message":"down"})"), "HTTP 500"},
        {"302", standin::Reply::redirect(302, "https://elsewhere.example/"), "HTTP 302"},
        {"cut", cut, "invalid response"},
        {"not JSON", html, "invalid response"},
        {"data null", standin::Reply::json(200, R"({"data":null})"), "invalid response"},
        {"no data", standin::Reply::json(200, R"({"message":"ok"})"), "invalid response"},
        {"no metrics", standin::Reply::json(200, job_reply("metrics")), "invalid response"},
        {"blank task id", standin::Reply::json(200, job_reply("taskId", R"("  ")")), "invalid response"},
        {"task id no UUID", standin::Reply::json(200, job_reply("taskId", R"("task-17")")), "invalid response"},
    };
    // Taken by copy because the reply is switched to held below.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        TeachRig rig(std::string("user"));
        // Held so that the failure cannot arrive before the second action is waiting for the slot.
        c.reply.hold = true;
        rig.server.queue("POST", kActionGen, c.reply);
        ASSERT_TRUE(rig.teach("tease").ok);
        ASSERT_TRUE(rig.server.wait_for_held(1, std::chrono::seconds(10)));
        // The one slot is taken: the second action waits.
        ASSERT_TRUE(rig.teach("lick_paw").ok);
        EXPECT_EQ(rig.record("lick_paw").phase, ActionPhase::UserQueued);
        // Noted while the request is open, to compare with the token after the refusal; the 401
        // case matters most here.
        std::string bearer = *rig.auth->current_bearer_token();
        rig.server.release_held();
        ASSERT_TRUE(rig.wait_for_phase("tease", ActionPhase::Failed)) << phase_name(rig.record("tease").phase);
        EXPECT_EQ(rig.record("tease").error, c.error);
        EXPECT_TRUE(no_task_id(rig.row("tease"))) << rig.row("tease");
        ASSERT_TRUE(rig.wait_for_phase("lick_paw", ActionPhase::Queued));
        // The session is untouched by a refused request.
        EXPECT_EQ(rig.status(), AuthSnapshot::Status::signed_in);
        EXPECT_EQ(rig.auth->current_bearer_token(), bearer);
        ASSERT_TRUE(rig.teach("tease").ok);
        // The slot now belongs to `lick_paw`, so `tease` is accepted again but waits. That makes
        // two requests in all: the failed one and the one for `lick_paw`.
        ASSERT_TRUE(rig.wait_for([&] { return rig.record("tease").phase == ActionPhase::UserQueued; }));
        EXPECT_EQ(rig.requests(kActionGen), 2u);
    }
}

// A 402 with usable figures is not a failure: the action returns to the phase it had, Idle or
// Ready, with the figures beside it and no error.
TEST(TeachAction, PaymentRequiredShowsInTheState) {
    struct Case {
        const char* name;
        std::optional<standin::Reply> scripted;
        bool with_clip;
        ActionPhase phase;
        std::uint64_t required, balance;
    };
    Case cases[] = {
        {"balance 5", std::nullopt, false, ActionPhase::Idle, 10, 5},
        {"balance 5 beside a clip", std::nullopt, true, ActionPhase::Ready, 10, 5},
        {"402 {}", standin::Reply::json(402, "{}"), false, ActionPhase::Idle, 0, 0},
        {"402 negative balance", standin::Reply::json(402, R"({"requiredCredits":5,"balance":-3})"), false,
         ActionPhase::Idle, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TeachRig rig;
        rig.accounts->set_account_data("user-a", {5, true, false});
        if (c.scripted) rig.server.queue("POST", kActionGen, *c.scripted);
        if (c.with_clip) {
            // Ready with the installed clip first; then a new generation is asked for.
            test::write_clip(rig.pet_directory(), "tease");
            // An installed clip makes the action ready within the call itself, so no wait is
            // needed before the check.
            ASSERT_TRUE(rig.teach("tease").ok);
            ASSERT_EQ(rig.record("tease").phase, ActionPhase::Ready);
        }
        // With a clip in place an ordinary teach would just use it again, so a generation must be
        // forced to reach the 402.
        ASSERT_TRUE(rig.teach("tease", {{"forceNew", c.with_clip}}).ok);
        // Waits for the figures and not for a phase, because Idle or Ready may already hold before
        // the answer comes.
        ASSERT_TRUE(rig.wait_for([&] { return rig.record("tease").payment_required.has_value(); }));
        auto record = rig.record("tease");
        EXPECT_EQ(record.phase, c.phase);
        EXPECT_EQ(record.payment_required, (PaymentRequiredInfo{c.required, c.balance}));
        EXPECT_FALSE(record.error);
        EXPECT_EQ(pools_of(rig), "g:0/0 p:0/0");
        // The refused request has cost nothing.
        EXPECT_EQ(rig.accounts->account_data("user-a").balance, 5);
    }
}

// The answer is a valid job, but it belongs to the account that asked. Once that account is gone
// the attempt must fail and the task id must reach neither the record nor the row, whether or not
// someone else has signed in.
TEST(TeachAction, HeldReplyAfterTheAccountChanged) {
    for (bool new_sign_in : {false, true}) {
        SCOPED_TRACE(new_sign_in ? "another user signed in" : "signed out");
        TeachRig rig;
        auto held = standin::Reply::json(200, job_reply());
        held.hold = true;
        rig.server.queue("POST", kActionGen, held);
        ASSERT_TRUE(rig.teach("tease").ok);
        ASSERT_TRUE(rig.server.wait_for_held(1, std::chrono::seconds(10)));
        // The account changes while the request is open; changing it before the request or after
        // the answer would test something else.
        ASSERT_TRUE(rig.change_account(new_sign_in));
        rig.server.release_held();
        ASSERT_TRUE(rig.wait_for_phase("tease", ActionPhase::Failed));
        EXPECT_EQ(rig.record("tease").error, "account changed");
        EXPECT_FALSE(rig.record("tease").task_id);
        EXPECT_TRUE(no_task_id(rig.row("tease"))) << rig.row("tease");
    }
}

// The command itself is accepted; the generation job then finds no session and fails without
// sending a request.
TEST(TeachAction, SignedOutSendsNothing) {
    TeachRig rig;
    ASSERT_TRUE(rig.change_account(false));
    ASSERT_TRUE(rig.teach("tease").ok);
    ASSERT_TRUE(rig.wait_for_phase("tease", ActionPhase::Failed));
    EXPECT_EQ(rig.record("tease").error, "not signed in");
    EXPECT_EQ(rig.requests(kActionGen), 0u);
    // The queue snapshot needs a signed-in administrator, so its refusal is expected here in place
    // of the counts.
    EXPECT_EQ(pools_of(rig), "error \"queue:forbidden\"");
}

TEST(TeachAction, DebugLinesPreviewRepliesAndNeverShowTheToken) {
    ::setenv("TOVALIN_DEBUG", "1", 1);
    // An earlier test may already have settled the switch for this process; setting the variable
    // is then too late, and no lines would appear.
    if (!debug_logging_enabled()) GTEST_SKIP() << "debug logging was switched off earlier in this process";
    TeachRig rig;
    // A reply without data whose compact text is 1,000 bytes.
    std::string filler(1000 - std::string(R"({"message":""})").size(), 'm');
    rig.server.queue("POST", kActionGen, standin::Reply::json(200, R"({"message":")" + filler + "\"}"));
    auto captured = rig.harness.home.root() / "stderr.txt";
    // Capturing starts after the rig is built, so the file holds the output of the three attempts
    // below: a reply without data, one with a bad task id, and a good one.
    testing::StderrToFile to_file(captured);
    ASSERT_TRUE(rig.teach("tease").ok);
    ASSERT_TRUE(rig.wait_for_phase("tease", ActionPhase::Failed));
    // In the JSON the id holds an escaped newline, so the parsed id contains a real line break
    // that could split the log line.
    rig.server.queue("POST", kActionGen, standin::Reply::json(200, job_reply("taskId", "\"bad\\nid\"")));
    ASSERT_TRUE(rig.teach("tease").ok);
    // The phase is still Failed from the first attempt, so the phase alone could end the wait too
    // early; the request count shows that the second attempt went out.
    ASSERT_TRUE(rig.wait_for(
        [&] { return rig.requests(kActionGen) == 2 && rig.record("tease").phase == ActionPhase::Failed; }));
    ASSERT_TRUE(rig.teach("tease").ok);
    ASSERT_TRUE(rig.wait_for_phase("tease", ActionPhase::Queued));
    // stderr is put back before the file is read, so that failure messages from here on do not
    // land in it.
    to_file.restore();
    std::string err = testing::read_text(captured);
    std::string body = R"({"message":")" + filler + "\"}";
    // The body is cut at 800 bytes and the rest is counted: 1,000 - 800 gives the "+200 bytes"
    // after the ellipsis.
    EXPECT_NE(err.find("[tovalin-pet-details] action-gen response missing `data` topLevelKeys=[message] body=" +
                       body.substr(0, 800) + "\u2026 (+200 bytes)\n"),
              std::string::npos)
        << err.substr(0, 3000);
    // The request line shows the address and the whole body, so a problem can be followed from the
    // log, but no authorization header.
    EXPECT_NE(err.find(fmt::format(
                  "[tovalin-pet-details] action_gen localPetId={0} cloudPetId={0} clipKey=tease url={1} "
                  "body={{\"clipKey\":\"tease\",\"forceNew\":false,\"generationMode\":\"real\",\"petId\":\"{0}\"}}\n",
                  rig.pet, rig.server.url(kActionGen))),
              std::string::npos)
        << err.substr(0, 3000);
    // The service's text stays on its line.
    EXPECT_NE(err.find("[tovalin-pet-details] action-gen `data` deserialize failed: invalid task id `bad\\nid` data="),
              std::string::npos)
        << err.substr(0, 3000);
    EXPECT_NE(
        err.find("[tovalin-pet-details] action-gen ok taskId=" + rig.actions.tasks().at(0).id + " status=queued\n"),
        std::string::npos);
    EXPECT_NE(err.find("[tovalin-action] "), std::string::npos);
    // Searches everything captured, over failed and successful attempts alike, for the token they
    // were sent with.
    EXPECT_EQ(err.find(*rig.auth->current_bearer_token()), std::string::npos);
}

}  // namespace
}  // namespace tovalin
