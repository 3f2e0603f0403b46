/*
 * Checks the rules that move an action's record from phase to phase: transition_action_runtime
 * takes a record, an event and a time, and returns either a new record or a refusal text. The
 * tests build a starting record, apply events to it and compare the phase, percentages, start time
 * or refusal. project_action_pipeline is a second step, run on an accepted record to bring its
 * step list in line with the event. action_state_json then renders the record, and that text is
 * compared byte for byte. The current time is passed in with each event, so elapsed times here are
 * exact and do not depend on the clock.
 */
#include <gtest/gtest.h>

#include "action_lifecycle/transition.hpp"

using namespace tovalin;

namespace {

// In milliseconds, like phase_started_at_ms. record() starts its phase at kNow - 1000, so an event
// applied at kNow arrives one second into the phase.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Puts a record straight into the wanted phase instead of driving events to reach it, which also
// allows pairings such as Processing with no task. Events that name an attempt have to carry "a1"
// to match the default; Cloud events are matched on the task, so their tests pass "t1" as well.
ActionRuntime record(ActionPhase phase, std::optional<std::string> attempt = "a1",
                     std::optional<std::string> task = std::nullopt) {
    ActionRuntime r = fresh_action_runtime("pet", "sit_idle");
    r.phase = phase;
    r.attempt_id = std::move(attempt);
    r.task_id = std::move(task);
    r.phase_started_at_ms = kNow - 1000;
    return r;
}

// Turns both outcomes into text. An event that is wrongly accepted then shows up as "<accepted>"
// in the failed comparison, and tests that expect acceptance can compare against the same word.
std::string refusal(const ActionRuntime& current, LifecycleEvent event) {
    auto r = transition_action_runtime(current, std::move(event), kNow);
    return r ? std::string("<accepted>") : r.error();
}

// The URL is a parameter because a blank one is refused, and the kind because a strip and a video
// treat raw_url differently. The event reports on "t1", so the record under test needs that task.
ev::Cloud completed(std::string url = "https://cdn/v.mp4", MediaKind kind = MediaKind::Video) {
    return ev::Cloud{"t1", ev::CloudCompleted{std::move(url), SourceCacheDescriptor{kind, std::nullopt, 12, {}}}};
}

}  // namespace

// Every refusal text, each from a phase where the event does not apply.
TEST(ActionTransition, EveryRefusalHasItsText) {
    using P = ActionPhase;
    // The text is compared whole, so rewording a refusal fails here; what only labels the failing
    // row.
    struct Case {
        const char* what;
        ActionRuntime current;
        LifecycleEvent event;
        const char* text;
    };
    // A download that has just begun: percent still equals the hand-off percent. 100 bytes without
    // a total give no fraction to show, so the percent would stay 80 and the event is refused.
    auto downloading = record(P::Downloading);
    downloading.percent = 80;
    downloading.handoff_percent = 80;
    // Holds the same path as the Ready event in its row. With a different path a Ready without an
    // attempt is accepted on a ready record, as the phase table further down shows.
    auto ready_same = record(P::Ready);
    ready_same.playable_path = "/p/sit_idle/manifest.json";
    // Some rows also fix which check comes first. A Processing record without a task answers
    // "unknown task", while one with "t1" answers "not waiting on the cloud", so the task is
    // compared before the phase. The blank URL ends in a no-break space, so blank means more than
    // ASCII spaces and tabs.
    const Case cases[] = {
        {"UsePlayable while working", record(P::Queued), ev::UsePlayable{"a2", GenerationMode::Real, "/m"},
         "an attempt is already running"},
        {"Pipeline at rest", record(P::Idle),
         ev::Pipeline{"a1", PipelineStepId::Video, PipelineStepStatus::Running, {}}, "obsolete pipeline update"},
        {"Start for another queued attempt", record(P::UserQueued),
         ev::Start{"a2", GenerationMode::Real, ActionSource::RawUrl, {}}, "not this queued attempt"},
        {"Start with a raw URL", record(P::UserQueued), ev::Start{"a1", GenerationMode::Real, ActionSource::RawUrl, {}},
         "non-cloud starts use StageForProcessing"},
        {"TaskCreated when queued", record(P::Queued), ev::TaskCreated{"a1", "t1"}, "not starting this attempt"},
        {"Cloud Queued", record(P::Queued, "a1", "t1"), ev::Cloud{"t1", ev::CloudQueued{}}, "still queued"},
        {"Generating twice", record(P::Generating, "a1", "t1"), ev::Cloud{"t1", ev::CloudGenerating{}},
         "already generating"},
        {"Completed with blank URL", record(P::Generating, "a1", "t1"), completed(" \t\u00a0"),
         "completed without a media URL yet"},
        {"Cloud while processing", record(P::Processing, "a1", "t1"), ev::Cloud{"t1", ev::CloudGenerating{}},
         "not waiting on the cloud"},
        {"Cloud without a task", record(P::Processing), ev::Cloud{"t1", ev::CloudQueued{}}, "unknown task"},
        {"Download at hand-off percent without total", downloading, ev::Download{"a1", 100, std::nullopt},
         "no visible progress"},
        {"Download while processing", record(P::Processing), ev::Download{"a1", 1, 2}, "not downloading this attempt"},
        {"UserQueued twice", record(P::UserQueued), ev::UserQueued{"a1", GenerationMode::Real}, "already queued"},
        {"Raw URL stage with empty URL", record(P::Idle),
         ev::StageForProcessing{"a2", GenerationMode::Real, ActionSource::RawUrl, ""}, "download source needs a URL"},
        {"BeginProcessing for another attempt", record(P::ProcessQueued), ev::BeginProcessing{"a2"},
         "not waiting to process this attempt"},
        {"LocalStage when queued", record(P::ProcessQueued), ev::LocalStage{"a1", 10.0},
         "no local work for this attempt"},
        {"Ready without attempt while working", record(P::Processing),
         ev::Ready{std::nullopt, "/p/sit_idle/manifest.json"}, "an attempt is running"},
        {"Ready without attempt, same path", ready_same, ev::Ready{std::nullopt, "/p/sit_idle/manifest.json"},
         "already ready"},
        {"Ready with attempt before processing", record(P::ProcessQueued), ev::Ready{"a1", "/m"}, "stale attempt"},
        {"Fail at rest", record(P::Failed), ev::Fail{"a1", "boom"}, "not running this attempt"},
        {"Reset of an untouched record", fresh_action_runtime("pet", "sit_idle"), ev::Reset{}, "already idle"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    for (const auto& c : cases) EXPECT_EQ(refusal(c.current, c.event), c.text) << c.what;
}

TEST(ActionTransition, RefusalEdgesAroundQueuedAndResetStates) {
    using P = ActionPhase;
    // Start for another queued attempt is refused on the attempt even with a non-cloud source.
    EXPECT_EQ(refusal(record(P::UserQueued), ev::Start{"zz", GenerationMode::Real, ActionSource::LocalFile, {}}),
              "not this queued attempt");
    // A payment refusal is taken only while starting; once the task is queued it is too late for
    // it.
    EXPECT_EQ(refusal(record(P::Queued), ev::PaymentRequired{"a1", 20, 5}), "not starting this attempt");
    // Resuming a cloud task needs a record at rest. A user-queued attempt already counts as
    // running for it, although Start, UserQueued and StageForProcessing are accepted in that
    // phase.
    EXPECT_EQ(refusal(record(P::Idle), ev::ResumeCloudTask{"a2", "t", GenerationMode::Real}), "<accepted>");
    EXPECT_EQ(refusal(record(P::UserQueued), ev::ResumeCloudTask{"a2", "t", GenerationMode::Real}),
              "an attempt is already running");
    // A local file needs no URL; a record a reset produced can be reset again.
    EXPECT_EQ(refusal(record(P::Idle), ev::StageForProcessing{"a2", GenerationMode::Real, ActionSource::LocalFile, {}}),
              "<accepted>");
    // Starts from a ready record, so the first reset has something to clear. Its result is not the
    // same as an untouched record, which refuses a reset as "already idle".
    auto once = transition_action_runtime(record(P::Ready), ev::Reset{}, kNow);
    ASSERT_TRUE(once);
    // The reset stamps its own time, whereas a fresh record has 0 here. That is one visible
    // difference between the two idle records.
    EXPECT_EQ(once->phase_started_at_ms, kNow);
    EXPECT_TRUE(transition_action_runtime(*once, ev::Reset{}, kNow + 5));
}

// The estimate comes from the time spent generating, and completion hands off at the larger of
// that estimate and 80. After 330 s the estimate is 77, so 80 is used; after 400 s it is 81 and is
// kept.
TEST(ActionTransition, GenerationEstimateAndHandOffPercent) {
    struct Case {
        std::int64_t elapsed_s;
        int estimate;
        int handoff;
    };
    // The estimate grows quickly at first and then flattens: 17 to 55 between 100 s and 200 s, but
    // only 81 to 89 between 400 s and 600 s.
    const Case cases[] = {{100, 17, 80}, {200, 55, 80}, {330, 77, 80}, {400, 81, 81}, {600, 89, 89}, {72, 8, 80}};
    for (const auto& c : cases) {
        auto r = record(ActionPhase::Generating, "a1", "t1");
        // Moves the phase start back by the elapsed seconds, converted to milliseconds, so the
        // time passed to both calls can stay at kNow.
        r.phase_started_at_ms = kNow - c.elapsed_s * 1000;
        EXPECT_EQ(estimate_generation_percent(r, kNow), c.estimate) << c.elapsed_s;
        auto handed = transition_action_runtime(r, completed(), kNow);
        ASSERT_TRUE(handed);
        // The hand-off percent and the shown percent are set to the same value at this moment.
        // Later download progress raises only percent, as the whole-attempt test shows with 82
        // against 80.
        EXPECT_EQ(handed->handoff_percent, c.handoff) << c.elapsed_s;
        EXPECT_EQ(handed->percent, c.handoff) << c.elapsed_s;
        EXPECT_EQ(handed->phase, ActionPhase::ProcessQueued);
    }
    // Straight from queued: no estimate, 80. An earlier 90 is never lowered.
    auto queued = record(ActionPhase::Queued, "a1", "t1");
    EXPECT_EQ(transition_action_runtime(queued, completed(), kNow)->percent, 80);
    // The percent already on the record takes part in the maximum too: 90 beats the floor of 80,
    // so the shown progress does not step back.
    queued.percent = 90;
    EXPECT_EQ(transition_action_runtime(queued, completed(), kNow)->handoff_percent, 90);
    // A strip keeps the raw URL; a video takes the download URL as raw URL.
    EXPECT_FALSE(
        transition_action_runtime(record(ActionPhase::Queued, "a1", "t1"), completed("u", MediaKind::Strip), kNow)
            ->raw_url);
}

// Covers how progress after the hand-off is scaled. A download moves on from the hand-off percent,
// local stages run from 85 to 99, and 100 is left for the ready record. A local file has no cloud
// part before it and so starts from 0.
TEST(ActionTransition, DownloadLocalStageAndLocalFilePercents) {
    auto dl = record(ActionPhase::Downloading);
    dl.percent = 80;
    dl.handoff_percent = 80;
    // Half of the bytes lift the percent from 80 to 82, not to 50: the download has only a narrow
    // band above the hand-off percent.
    auto half = transition_action_runtime(dl, ev::Download{"a1", 50, 100}, kNow);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->percent, 82);
    // A total of zero gives no usable fraction, so it is refused in the same way as a missing
    // total.
    EXPECT_EQ(refusal(dl, ev::Download{"a1", 5, 0}), "no visible progress");

    // The stage percent is optional to match the type the event takes; the rows here set it each
    // time.
    struct Stage {
        std::optional<double> stage_percent;
        int expected;
    };
    // Each stage is applied to the same downloading record, not to the previous result, so the
    // rows are independent. Stage 49.5 is half of 99 and lands on 92, midway between 85 and 99.
    // Stage 100 is held at 99, because only Ready may show 100.
    for (auto [stage, expected] : {Stage{0.0, 85}, Stage{49.5, 92}, Stage{99.0, 99}, Stage{100.0, 99}}) {
        auto r = transition_action_runtime(dl, ev::LocalStage{"a1", stage}, kNow);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->percent, expected) << *stage;
        // The first local stage itself ends the download phase; no separate event is needed for
        // it.
        EXPECT_EQ(r->phase, ActionPhase::Processing);
        // The same stage again changes nothing.
        EXPECT_EQ(refusal(*r, ev::LocalStage{"a1", stage}), "no visible progress");
    }

    // Staging needs no earlier queued event: an untouched idle record accepts it directly.
    auto local = transition_action_runtime(
        fresh_action_runtime("pet", "sit_idle"),
        ev::StageForProcessing{"a9", GenerationMode::Real, ActionSource::LocalFile, {}}, kNow);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->percent, 0);
    // With a local file there is nothing to download, so processing begins at once at 5 percent.
    // For a cloud source the same event leads to Downloading and keeps the hand-off percent.
    auto begun = transition_action_runtime(*local, ev::BeginProcessing{"a9"}, kNow);
    ASSERT_TRUE(begun);
    EXPECT_EQ(begun->phase, ActionPhase::Processing);
    EXPECT_EQ(begun->percent, 5);
}

// The generating phase starts when the service says it did, but not later than now. A start 5 s
// ago is kept; one 5 s ahead becomes kNow, which keeps the elapsed time from going negative.
TEST(ActionTransition, GeneratingTakesTheServiceStartUnlessInTheFuture) {
    auto q = record(ActionPhase::Queued, "a1", "t1");
    EXPECT_EQ(
        transition_action_runtime(q, ev::Cloud{"t1", ev::CloudGenerating{kNow - 5000}}, kNow)->phase_started_at_ms,
        kNow - 5000);
    EXPECT_EQ(
        transition_action_runtime(q, ev::Cloud{"t1", ev::CloudGenerating{kNow + 5000}}, kNow)->phase_started_at_ms,
        kNow);
    // Reusing a playable makes a failed record ready at 100 percent but leaves its phase start
    // alone, here kNow - 1000. The ready event at the end of a cloud attempt, by contrast, stamps
    // its own time.
    auto failed_earlier = record(ActionPhase::Failed);
    auto reused = transition_action_runtime(failed_earlier, ev::UsePlayable{"a2", GenerationMode::Mock, "/m"}, kNow);
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->phase, ActionPhase::Ready);
    EXPECT_EQ(reused->percent, 100);
    EXPECT_EQ(reused->phase_started_at_ms, failed_earlier.phase_started_at_ms);
}

// Fixes the key order and shows that absent values are written as null, not left out. A fresh
// record also has an empty pipeline; its steps appear once an event has been projected.
TEST(ActionStateJson, IdleRecordBytes) {
    auto r = fresh_action_runtime("p-1", "sit_idle");
    // These two fields are filled to show that they stay inside the program: neither appears in
    // the expected text.
    r.input_url = "never-written";
    r.source_descriptor = SourceCacheDescriptor{};
    EXPECT_EQ(action_state_json(r).dump(),
              R"({"petId":"p-1","actionKey":"sit_idle","phase":"idle","attemptId":null,"taskId":null,)"
              R"("generationMode":null,"source":null,"rawUrl":null,"playablePath":null,"phaseStartedAtMs":0,)"
              R"("percent":0,"handoffPercent":0,"error":null,"paymentRequired":null,"pipeline":[]})");
}

// A whole cloud attempt as pages see it after each accepted event.
TEST(ActionStateJson, WholeCloudAttemptBytes) {
    // A small start time keeps the sums in the rows easy to follow.
    const std::int64_t t0 = 1'000'000;
    // Builds the second half of the JSON and closes the object that head opens. Doubled braces are
    // literal ones in the format text, and each argument is the status and detail part of one
    // step, in pipeline order.
    auto steps = [](const char* p, const char* v, const char* d, const char* pr, const char* i) {
        return fmt::format(R"("pipeline":[{{"id":"playable",{}}},{{"id":"video",{}}},{{"id":"download",{}}},)"
                           R"({{"id":"process",{}}},{{"id":"install",{}}}]}})",
                           p, v, d, pr, i);
    };
    const char* pending = R"("status":"pending","detail":null)";
    const char* missing = R"("status":"completed","detail":"missing_playable")";
    const char* done = R"("status":"completed","detail":null)";
    const char* running = R"("status":"running","detail":null)";
    // Builds the first half and leaves the object open for steps. The source and playable path
    // follow from the phase: no source until Start has named one, and no path before ready. task
    // and raw are inserted as they are, so a string has to bring its own quotes.
    auto head = [](const char* phase, const char* task, const char* raw, std::int64_t started, int percent,
                   int handoff) {
        return fmt::format(R"({{"petId":"p","actionKey":"sit_idle","phase":"{}","attemptId":"a1","taskId":{},)"
                           R"("generationMode":"real","source":{},"rawUrl":{},"playablePath":{},)"
                           R"("phaseStartedAtMs":{},"percent":{},"handoffPercent":{},"error":null,)"
                           R"("paymentRequired":null,)",
                           phase, task, std::string_view(phase) == "user_queued" ? "null" : R"("cloud")", raw,
                           std::string_view(phase) == "ready" ? R"("/p/sit_idle/manifest.json")" : "null", started,
                           percent, handoff);
    };
    // json is the full record expected after the event, not only what the event changed.
    struct Row {
        LifecycleEvent event;
        std::int64_t at;
        std::string json;
    };
    const char* raw = R"("https://cdn/v.mp4")";
    // The rows are one sequence, each applied to the result of the row before. Completion comes
    // 200 s into generating, where the estimate of 55 is below 80, so 80 is expected. A later
    // report within the same phase keeps the phase start: the download at t0 + 301'000 still shows
    // t0 + 300'000.
    const std::vector<Row> rows = {
        {ev::UserQueued{"a1", GenerationMode::Real}, t0,
         head("user_queued", "null", "null", t0, 0, 0) +
             steps(missing, R"("status":"pending","detail":"generation_queued")", pending, pending, pending)},
        {ev::Start{"a1", GenerationMode::Real, ActionSource::Cloud, {}}, t0 + 10,
         head("starting", "null", "null", t0 + 10, 0, 0) +
             steps(missing, R"("status":"running","detail":"submitting")", pending, pending, pending)},
        {ev::TaskCreated{"a1", "t1"}, t0 + 20,
         head("queued", R"("t1")", "null", t0 + 20, 0, 0) +
             steps(missing, R"("status":"running","detail":"queued")", pending, pending, pending)},
        {ev::Cloud{"t1", ev::CloudGenerating{}}, t0 + 30,
         head("generating", R"("t1")", "null", t0 + 30, 0, 0) +
             steps(missing, R"("status":"running","detail":"generating")", pending, pending, pending)},
        {completed(), t0 + 30 + 200'000,
         head("process_queued", R"("t1")", raw, t0 + 30 + 200'000, 80, 80) +
             steps(missing, done, running, pending, pending)},
        {ev::BeginProcessing{"a1"}, t0 + 300'000,
         head("downloading", R"("t1")", raw, t0 + 300'000, 80, 80) + steps(missing, done, running, pending, pending)},
        {ev::Download{"a1", 50, 100}, t0 + 301'000,
         head("downloading", R"("t1")", raw, t0 + 300'000, 82, 80) + steps(missing, done, running, pending, pending)},
        {ev::LocalStage{"a1", 0.0}, t0 + 302'000,
         head("processing", R"("t1")", raw, t0 + 302'000, 85, 80) + steps(missing, done, done, running, pending)},
        {ev::LocalStage{"a1", 49.5}, t0 + 303'000,
         head("processing", R"("t1")", raw, t0 + 302'000, 92, 80) + steps(missing, done, done, running, pending)},
        {ev::Ready{"a1", "/p/sit_idle/manifest.json"}, t0 + 304'000,
         head("ready", "null", raw, t0 + 304'000, 100, 80) + steps(missing, done, done, done, done)},
    };
    ActionRuntime r = fresh_action_runtime("p", "sit_idle");
    for (const auto& row : rows) {
        // The result is a new record and r keeps its old values, which the Start case below relies
        // on to read the previous task.
        auto next = transition_action_runtime(r, row.event, row.at);
        ASSERT_TRUE(next) << next.error();
        // Has to come before the comparison, because the transition alone does not produce the
        // step list that the JSON shows.
        project_action_pipeline(row.event, *next);
        // The applying step keeps the previous task on Start and clears it on ready.
        if (std::holds_alternative<ev::Start>(row.event)) next->task_id = r.task_id;
        if (next->phase == ActionPhase::Ready) next->task_id.reset();
        // Carries the task, URL and percentages into the next row; without it the following event
        // would meet the wrong phase and be refused.
        r = std::move(*next);
        EXPECT_EQ(action_state_json(r).dump(), row.json) << event_debug_text(row.event);
    }
}

TEST(ActionPipeline, ProjectionsOfSourcesPaymentAndFailure) {
    // Applies an event the way the program does, transition first and steps second, on its own
    // copy, so one record can be the start of several branches. The check is EXPECT because ASSERT
    // cannot return from a lambda that yields a value.
    auto project = [](ActionRuntime r, LifecycleEvent e) {
        auto next = transition_action_runtime(r, e, kNow);
        EXPECT_TRUE(next) << next.error();
        project_action_pipeline(e, *next);
        return *next;
    };
    // Writes each step as id:status:detail with "-" for no detail, so a whole pipeline can be
    // compared in one string, order included.
    auto describe = [](const ActionRuntime& r) {
        std::string out;
        for (const auto& s : r.pipeline)
            out += fmt::format("{}:{}:{} ", step_id_name(s.id), step_status_name(s.status), s.detail.value_or("-"));
        return out;
    };
    auto fresh = fresh_action_runtime("p", "sit_idle");
    EXPECT_EQ(describe(project(fresh, ev::UsePlayable{"a", GenerationMode::Real, "/m"})),
              "playable:completed:existing_playable video:skipped:existing_playable download:skipped:existing_playable "
              "process:skipped:existing_playable install:completed:existing_playable ");
    // A package replaces generation, so video is skipped while download still waits to run. The
    // record is kept because the failure and begin cases below both branch from it.
    auto zip =
        project(fresh, ev::StageForProcessing{"a", GenerationMode::Real, ActionSource::PlayableZip, "https://z"});
    EXPECT_EQ(describe(zip),
              "playable:completed:missing_playable video:skipped:playable_zip_source "
              "download:pending:playable_zip_package process:pending:- install:pending:- ");
    // Fail before anything runs changes no step.
    EXPECT_EQ(describe(project(zip, ev::Fail{"a", "x"})), describe(zip));
    // Only the status of the download step changes; its detail stays from staging.
    EXPECT_EQ(describe(project(zip, ev::BeginProcessing{"a"})),
              "playable:completed:missing_playable video:skipped:playable_zip_source "
              "download:running:playable_zip_package process:pending:- install:pending:- ");
    // A local file skips both video and download, so the process step is the first one that can
    // run. It does so after the stage report.
    auto local = project(fresh, ev::StageForProcessing{"a", GenerationMode::Real, ActionSource::LocalFile, {}});
    local = project(project(local, ev::BeginProcessing{"a"}), ev::LocalStage{"a", 10.0});
    EXPECT_EQ(describe(local),
              "playable:completed:missing_playable video:skipped:cached_video download:skipped:cached_video "
              "process:running:- install:pending:- ");
    auto started = project(fresh, ev::Start{"a", GenerationMode::Real, ActionSource::Cloud, {}});
    // Payment puts the action back to idle, not failed, yet the video step keeps the failure so
    // that pages can show why nothing was generated.
    auto paid = project(started, ev::PaymentRequired{"a", 20, 5});
    EXPECT_EQ(paid.phase, ActionPhase::Idle);
    EXPECT_EQ(describe(paid),
              "playable:completed:missing_playable video:failed:payment_required download:pending:- "
              "process:pending:- install:pending:- ");
    // The amounts stay on the idle record; without a payment problem this key is null.
    EXPECT_EQ(action_state_json(paid)["paymentRequired"].dump(), R"({"requiredCredits":20,"balance":5})");
}

// Each event against a record in each phase (attempt "a1", task "t1"): accepted ("ok") or the
// refusal text.
TEST(ActionTransition, EveryEventInEveryPhase) {
    // The outcomes in each row are matched to this list by position, so a reordered or added phase
    // means changing every row.
    const ActionPhase phases[] = {ActionPhase::Idle,        ActionPhase::Starting,   ActionPhase::Queued,
                                  ActionPhase::Generating,  ActionPhase::UserQueued, ActionPhase::ProcessQueued,
                                  ActionPhase::Downloading, ActionPhase::Processing, ActionPhase::Ready,
                                  ActionPhase::Failed};
    const std::string running = "an attempt is already running";
    const std::string starting = "not starting this attempt";
    struct Row {
        const char* what;
        LifecycleEvent event;
        std::vector<std::string> outcomes;  // in the order of `phases`
    };
    // Ten copies, one for each phase, for an event whose outcome does not depend on the phase.
    auto all = [](std::string s) { return std::vector<std::string>(10, s); };
    // The attempt ids matter. UserQueued carries "a2" and so replaces a queued "a1"; with "a1" it
    // would be refused as already queued. Start carries "a1", because from the user-queued phase
    // it is accepted only for the attempt that is waiting.
    const std::vector<Row> rows = {
        {"UsePlayable",
         ev::UsePlayable{"a1", GenerationMode::Real, "/m"},
         {"ok", running, running, running, running, running, running, running, "ok", "ok"}},
        {"Pipeline",
         ev::Pipeline{"a1", PipelineStepId::Video, PipelineStepStatus::Running, "x"},
         {"obsolete pipeline update", "ok", "ok", "ok", "ok", "ok", "ok", "ok", "obsolete pipeline update",
          "obsolete pipeline update"}},
        {"Start",
         ev::Start{"a1", GenerationMode::Real, ActionSource::Cloud, {}},
         {"ok", running, running, running, "ok", running, running, running, "ok", "ok"}},
        {"TaskCreated",
         ev::TaskCreated{"a1", "t2"},
         {starting, "ok", starting, starting, starting, starting, starting, starting, starting, starting}},
        {"Abort",
         ev::Abort{"a1"},
         {starting, "ok", starting, starting, starting, starting, starting, starting, starting, starting}},
        {"PaymentRequired",
         ev::PaymentRequired{"a1", 1, 0},
         {starting, "ok", starting, starting, starting, starting, starting, starting, starting, starting}},
        {"Cloud Generating",
         ev::Cloud{"t1", ev::CloudGenerating{}},
         {"not waiting on the cloud", "not waiting on the cloud", "ok", "already generating",
          "not waiting on the cloud", "not waiting on the cloud", "not waiting on the cloud",
          "not waiting on the cloud", "not waiting on the cloud", "not waiting on the cloud"}},
        {"Download",
         ev::Download{"a1", 100, 100},
         {"not downloading this attempt", "not downloading this attempt", "not downloading this attempt",
          "not downloading this attempt", "not downloading this attempt", "not downloading this attempt", "ok",
          "not downloading this attempt", "not downloading this attempt", "not downloading this attempt"}},
        {"UserQueued",
         ev::UserQueued{"a2", GenerationMode::Real},
         {"ok", running, running, running, "ok", running, running, running, "ok", "ok"}},
        {"StageForProcessing",
         ev::StageForProcessing{"a2", GenerationMode::Real, ActionSource::LocalFile, {}},
         {"ok", running, running, running, "ok", running, running, running, "ok", "ok"}},
        {"BeginProcessing",
         ev::BeginProcessing{"a1"},
         {"not waiting to process this attempt", "not waiting to process this attempt",
          "not waiting to process this attempt", "not waiting to process this attempt",
          "not waiting to process this attempt", "ok", "not waiting to process this attempt",
          "not waiting to process this attempt", "not waiting to process this attempt",
          "not waiting to process this attempt"}},
        {"ResumeCloudTask",
         ev::ResumeCloudTask{"a2", "t2", GenerationMode::Real},
         {"ok", running, running, running, running, running, running, running, "ok", "ok"}},
        {"LocalStage",
         ev::LocalStage{"a1", 50.0},
         {"no local work for this attempt", "no local work for this attempt", "no local work for this attempt",
          "no local work for this attempt", "no local work for this attempt", "no local work for this attempt", "ok",
          "ok", "no local work for this attempt", "no local work for this attempt"}},
        {"Ready with attempt",
         ev::Ready{"a1", "/new"},
         {"stale attempt", "stale attempt", "stale attempt", "stale attempt", "stale attempt", "stale attempt", "ok",
          "ok", "stale attempt", "stale attempt"}},
        {"Ready without attempt",
         ev::Ready{std::nullopt, "/new"},
         {"ok", "an attempt is running", "an attempt is running", "an attempt is running", "an attempt is running",
          "an attempt is running", "an attempt is running", "an attempt is running", "ok", "ok"}},
        {"Fail",
         ev::Fail{"a1", "x"},
         {"not running this attempt", "ok", "ok", "ok", "ok", "ok", "ok", "ok", "not running this attempt",
          "not running this attempt"}},
        {"Reset", ev::Reset{}, all("ok")},
    };
    for (const auto& row : rows) {
        // Stops the test before the loop reads past the end of a row with too few outcomes.
        ASSERT_EQ(row.outcomes.size(), 10u) << row.what;
        for (std::size_t i = 0; i < 10; ++i) {
            // Rebuilt for each cell, so no result leaks into the next. The fields below keep other
            // refusals away: at 80 percent a finished download is visible progress, and "/old"
            // differs from the "/new" that Ready brings.
            auto r = record(phases[i], "a1", "t1");
            r.source = ActionSource::Cloud;
            r.percent = 80;
            r.handoff_percent = 80;
            r.playable_path = "/old";
            // A fresh record has no steps, so the list is filled in for the Pipeline event to work
            // on.
            r.pipeline = fresh_pipeline();
            auto outcome = transition_action_runtime(r, row.event, kNow);
            EXPECT_EQ(outcome ? std::string("ok") : outcome.error(), row.outcomes[i])
                << row.what << " in " << phase_name(phases[i]);
        }
    }
}
