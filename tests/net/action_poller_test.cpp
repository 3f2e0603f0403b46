// The action poller against the stand-in over loopback with a short interval and the real
// dispatcher: what it sends (chunks, routes, each id once), what it applies, and how a failed
// chunk leaves its tasks pending for the next pass; and the whole road of a taught action from
// the pages' first state to the hand-off to processing.
#include <gtest/gtest.h>

#include "action_lifecycle/dispatch.hpp"
#include "action_lifecycle/runtime.hpp"
#include "media/clip_keys.hpp"
#include "media/png.hpp"
#include "support/media_fixtures.hpp"
#include "support/net_env.hpp"
#include "support/teach_rig.hpp"

namespace tovalin {
namespace {

using namespace std::chrono_literals;
using testing::TeachRig;

constexpr const char* kLegacyPoll = "/api/desktop/task-poll";
constexpr const char* kCatalogPoll = "/api/desktop/catalog-actions/poll";

std::vector<std::string> ids_of(const standin::RecordedRequest& request) {
    std::vector<std::string> out;
    const Json body = Json::parse(request.body);
    for (const auto& id : body["taskIds"]) out.push_back(id.get<std::string>());
    return out;
}

// The action waiting on `task`, as a created task leaves it (its job holding a generation slot).
void waiting_on(TeachRig& rig, const std::string& pet, const std::string& key, const std::string& task) {
    auto attempt = new_attempt_id();
    {
        auto& pools = work_pools(rig.harness.app);
        std::lock_guard lock(pools.mutex);
        work_pool_insert_active(pools.generation, attempt, {pet, key, attempt, GenerationMode::Real, false});
    }
    for (LifecycleEvent e : {LifecycleEvent(ev::UserQueued{attempt, GenerationMode::Real}),
                             LifecycleEvent(ev::Start{attempt, GenerationMode::Real, ActionSource::Cloud}),
                             LifecycleEvent(ev::TaskCreated{attempt, task})})
        ASSERT_TRUE(apply_lifecycle_event(rig.harness.app, pet, key, e));
}

std::size_t polls(TeachRig& rig) {
    return rig.requests(kLegacyPoll) + rig.requests(kCatalogPoll);
}

TEST(ActionPoller, TheWholeRoadToProcessing) {
    // The stand-in's media server speaks HTTPS with the test CA.
    const auto& ca = test::shared_test_ca();
    standin::StandIn media(standin::TlsFiles{ca.server_cert.string(), ca.server_key.string()});
    ASSERT_TRUE(media.start());
    auto strip = encode_png_rgba(testing::three_by_three_sheet(24).image);
    ASSERT_TRUE(strip);

    TeachRig rig(std::string("user"), 20ms);
    rig.hold_processing_jobs();
    rig.actions.set_media(media, *strip, "");
    rig.actions.script_next_task({{"queued", "running", "running", "completed"}});
    rig.start_poller();
    ASSERT_TRUE(rig.teach("tease").ok);
    ASSERT_TRUE(rig.wait_for_phase("tease", ActionPhase::ProcessQueued)) << phase_name(rig.record("tease").phase);
    EXPECT_EQ(rig.heard_phases("tease"),
              (std::vector<std::string>{"user_queued", "starting", "queued", "generating", "process_queued"}));
    auto record = rig.record("tease");
    const std::string task = rig.actions.tasks().at(0).id;
    EXPECT_EQ(record.input_url, media.url("/media/tasks/" + task + ".png"));
    EXPECT_TRUE(record.input_url->starts_with("https://127.0.0.1:"));
    ASSERT_TRUE(record.source_descriptor);
    EXPECT_EQ(record.source_descriptor->media_kind, MediaKind::Strip);
    EXPECT_EQ(record.source_descriptor->frame_layout, (FrameLayout{3, 3, 9, 8}));
    EXPECT_GE(record.percent, 80);
    // The generation slot is free; the job went to the processing pool, which started it.
    auto& pools = work_pools(rig.harness.app);
    std::lock_guard lock(pools.mutex);
    EXPECT_TRUE(pools.generation.active.empty());
    ASSERT_EQ(pools.processing.active.size(), 1u);
    EXPECT_EQ(pools.processing.active.begin()->second.action_key, "tease");
}

TEST(ActionPoller, AFailedTaskFailsItsActionWithTheMessage) {
    TeachRig rig(std::string("user"), 20ms);
    rig.actions.script_next_task({{"running", "failed"}, standin::TaskScript::Media::none, "The model refused."});
    rig.start_poller();
    ASSERT_TRUE(rig.teach("tease").ok);
    ASSERT_TRUE(rig.wait_for_phase("tease", ActionPhase::Failed));
    EXPECT_EQ(rig.record("tease").error, "The model refused.");
    EXPECT_EQ(rig.row("tease").substr(0, 5), "NULL|");
}

TEST(ActionPoller, ChunksOfSixteenLegacyFirstEachIdOnce) {
    TeachRig rig(std::string("admin"), 20ms);
    std::vector<std::string> legacy;
    for (int i = 0; i < 17; ++i) legacy.push_back(fmt::format("00000000-0000-4000-8000-{:012}", i));
    // 17 legacy tasks over the basic keys of two pets, one of them held by two actions, and one
    // catalog task.
    const std::string other = "1b4c5a57-3f2e-4f5e-9a51-9c3e2b1d7a01";
    ASSERT_TRUE(rig.sql("INSERT INTO pet (id, name, status, created_at, updated_at) VALUES ('" + other +
                        "', 'Pepper', 'adopted', 0, 0)"));
    struct Waiting {
        std::string pet, key, task;
    };
    std::vector<Waiting> actions;
    for (int i = 0; i < 17; ++i)
        actions.push_back({i < 10 ? rig.pet : other, std::string(kBasicClipKeys[i % 10]), legacy[i]});
    actions.push_back({other, std::string(kBasicClipKeys[7]), legacy[0]});
    actions.push_back({rig.pet, "wave_paw", "99999999-0000-4000-8000-000000000000"});
    for (const auto& a : actions) waiting_on(rig, a.pet, a.key, a.task);
    if (HasFatalFailure()) return;
    rig.start_poller();
    ASSERT_TRUE(rig.wait_for([&] { return polls(rig) >= 3; }));
    auto sent = rig.server.requests();
    std::vector<std::pair<std::string, std::size_t>> first_pass;
    for (const auto& r : sent)
        if (r.path == kLegacyPoll || r.path == kCatalogPoll) first_pass.push_back({r.path, ids_of(r).size()});
    first_pass.resize(3);
    EXPECT_EQ(first_pass, (std::vector<std::pair<std::string, std::size_t>>{
                              {kLegacyPoll, 16}, {kLegacyPoll, 1}, {kCatalogPoll, 1}}));
    // The stand-in knows none of them: each answer fails its actions, both holders of the shared one.
    auto record = [&](const Waiting& a) { return get_action_runtime(rig.harness.app, a.pet, a.key).value(); };
    ASSERT_TRUE(rig.wait_for([&] {
        for (const auto& a : actions)
            if (record(a).phase != ActionPhase::Failed) return false;
        return true;
    }));
    EXPECT_EQ(record(actions.front()).error, "Task not found");
    EXPECT_EQ(record(actions[17]).error, "Task not found");
    // Each id went out once.
    std::vector<std::string> first;
    for (const auto& r : sent)
        if (r.path == kLegacyPoll) {
            auto ids = ids_of(r);
            first.insert(first.end(), ids.begin(), ids.end());
            if (first.size() >= 17) break;
        }
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, legacy);
}

TEST(ActionPoller, AFailedChunkLeavesItsTasksForTheNextPass) {
    struct Case {
        const char* name;
        standin::Reply reply;
    };
    auto cut = standin::Reply::json(200, R"({"data":{"tasks":[]}})");
    cut.break_after = 5;
    Case cases[] = {
        {"401", standin::Reply::json(401, "{}")},
        {"500", standin::Reply::json(500, "{}")},
        {"302", standin::Reply::redirect(302, "https://elsewhere.example/")},
        {"cut", cut},
        {"data without tasks", standin::Reply::json(200, R"({"data":{"errors":[]}})")},
        {"one malformed task", standin::Reply::json(200, R"({"data":{"tasks":[{"taskId":"x"}]}})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TeachRig rig(std::string("user"), 20ms);
        rig.actions.script_next_task({{"running"}});
        rig.server.queue("POST", kLegacyPoll, c.reply);
        ASSERT_TRUE(rig.teach("tease").ok);
        ASSERT_TRUE(rig.wait_for_phase("tease", ActionPhase::Queued));
        rig.start_poller();
        // The scripted answer changes nothing; the next pass polls the task again.
        ASSERT_TRUE(rig.wait_for_phase("tease", ActionPhase::Generating));
        EXPECT_GE(rig.requests(kLegacyPoll), 2u);
    }
}

TEST(ActionPoller, MalformedErrorsStillApplyTheTasks) {
    TeachRig rig(std::string("user"), 20ms);
    ASSERT_TRUE(rig.teach("tease").ok);
    ASSERT_TRUE(rig.wait_for_phase("tease", ActionPhase::Queued));
    const std::string task = rig.actions.tasks().at(0).id;
    rig.server.queue("POST", kLegacyPoll,
                     standin::Reply::json(200, R"({"data":{"tasks":[{"taskId":")" + task +
                                                   R"(","status":"running"}],"errors":[{"taskId":5}]}})"));
    rig.start_poller();
    ASSERT_TRUE(rig.wait_for_phase("tease", ActionPhase::Generating));
}

TEST(ActionPoller, SignedOutSendsNothingAndTheActionWaits) {
    TeachRig rig(std::string("user"), 20ms);
    ASSERT_TRUE(rig.teach("tease").ok);
    ASSERT_TRUE(rig.wait_for_phase("tease", ActionPhase::Queued));
    const auto task = rig.actions.tasks().at(0);
    ASSERT_TRUE(rig.change_account(false));
    rig.start_poller();
    // Passes run (the action is pending) but none sends without a bearer.
    rig.harness.shell.drain(200);
    EXPECT_EQ(polls(rig), 0u);
    EXPECT_EQ(rig.record("tease").phase, ActionPhase::Queued);
    // Signed in again as that user, the next pass polls it.
    rig.sign_in_as(testing::account_user("user-a"));
    ASSERT_TRUE(rig.wait_for_phase("tease", ActionPhase::Generating));
}

TEST(ActionPoller, AClipAssetGivesAVideoAtEightFrames) {
    const auto& ca = test::shared_test_ca();
    standin::StandIn media(standin::TlsFiles{ca.server_cert.string(), ca.server_key.string()});
    ASSERT_TRUE(media.start());
    TeachRig rig(std::string("user"), 20ms);
    rig.hold_processing_jobs();
    rig.actions.set_media(media, "", "clip bytes");
    rig.actions.script_next_task({{"completed"}, standin::TaskScript::Media::video});
    rig.start_poller();
    ASSERT_TRUE(rig.teach("tease").ok);
    ASSERT_TRUE(rig.wait_for_phase("tease", ActionPhase::ProcessQueued));
    auto record = rig.record("tease");
    const std::string url = media.url("/media/tasks/" + rig.actions.tasks().at(0).id + ".mp4");
    ASSERT_TRUE(record.source_descriptor);
    EXPECT_EQ(*record.source_descriptor, (SourceCacheDescriptor{MediaKind::Video, std::nullopt, 8, "green"}));
    EXPECT_EQ(record.raw_url, url);
    EXPECT_EQ(record.input_url, url);
}

TEST(ActionPoller, NothingPendingSendsNothing) {
    TeachRig rig(std::string("user"), 10ms);
    rig.start_poller();
    // Woken with nothing pending, each pass ends at once and waits for the next wake.
    for (int i = 0; i < 3; ++i) wake_action_poller(rig.harness.app);
    rig.harness.shell.drain(100);
    EXPECT_EQ(polls(rig), 0u);
}

TEST(ActionPoller, AReplyHeldOverASignOutIsDropped) {
    TeachRig rig(std::string("user"), 20ms);
    ASSERT_TRUE(rig.teach("tease").ok);
    ASSERT_TRUE(rig.wait_for_phase("tease", ActionPhase::Queued));
    const std::string task = rig.actions.tasks().at(0).id;
    auto held =
        standin::Reply::json(200, R"({"data":{"tasks":[{"taskId":")" + task + R"(","status":"failed"}],"errors":[]}})");
    held.hold = true;
    rig.server.queue("POST", kLegacyPoll, held);
    rig.start_poller();
    ASSERT_TRUE(rig.server.wait_for_held(1, 10s));
    ASSERT_TRUE(rig.change_account(false));
    rig.server.release_held();
    // The failure in the late reply is not applied; signed in again, the task is polled anew.
    rig.sign_in_as(testing::account_user("user-a"));
    ASSERT_TRUE(rig.wait_for_phase("tease", ActionPhase::Generating));
    EXPECT_FALSE(rig.record("tease").error);
}

TEST(ActionPoller, AWakeDuringAPassStartsTheNextOneAtOnce) {
    // An interval no test waits out: only the stored wake can start the second pass.
    TeachRig rig(std::string("user"), std::chrono::hours(1));
    ASSERT_TRUE(rig.teach("tease").ok);
    ASSERT_TRUE(rig.wait_for_phase("tease", ActionPhase::Queued));
    auto held = standin::Reply::json(200, R"({"data":{"tasks":[]}})");
    held.hold = true;
    rig.server.queue("POST", kLegacyPoll, held);
    rig.start_poller();
    ASSERT_TRUE(rig.server.wait_for_held(1, 10s));
    wake_action_poller(rig.harness.app);
    rig.server.release_held();
    ASSERT_TRUE(rig.wait_for([&] { return rig.requests(kLegacyPoll) >= 2; }));
}

}  // namespace
}  // namespace tovalin
