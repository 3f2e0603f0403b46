// Many threads drive the action runtime at once: teaching, generation and processing tasks
// started by dispatch passes, resets, and a main thread that answers the pages' reads. Once with
// fake tasks that run an attempt in one go, once with the real generation task and poller
// against the stand-in (scripted 500s and completions), and once more with the real processing
// task making clips from the tasks' PNG strips. Built with ThreadSanitizer (TOVALIN_TSAN) it
// also checks the locking.
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <atomic>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "action_lifecycle/commands.hpp"
#include "action_lifecycle/dispatch.hpp"
#include "action_lifecycle/runtime.hpp"
#include "action_lifecycle/transition.hpp"
#include "app/app.hpp"
#include "app/config.hpp"
#include "database/database.hpp"
#include "local_clips/install_lock.hpp"
#include "platform/memory/memory_shell.hpp"
#include "support/action_test_env.hpp"
#include "support/net_env.hpp"
#include "support/process.hpp"
#include "support/teach_rig.hpp"
#include "support/temp_home.hpp"

using namespace tovalin;

#if defined(__SANITIZE_THREAD__)
// The stand-in's HTTP server library is not built with the sanitizer: the sanitizer sees its
// memory copies but not its own synchronisation, and reports the copies between its workers.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n";
}
#endif

namespace {

const std::vector<std::string> kKeys = {"sit_idle", "lick_paw", "tease", "scratch", "sleep_loop", "look_around"};
const std::string kPet = "0b4c5a57-3f2e-4f5e-9a51-9c3e2b1d7a01";

// Both fixtures teach as an administrator.
constexpr std::size_t kAdminGenerationLimit = 8;

struct Violations {
    std::atomic<int> jobs_per_action{0};
    std::atomic<int> over_limit{0};
};

// At most one job per action over both pools, and no pool past its limit.
void check_pools(App& app, Violations& violations) {
    auto& pools = work_pools(app);
    std::lock_guard lock(pools.mutex);
    std::map<std::string, int> per_action;
    for (const auto* pool : {&pools.generation, &pools.processing}) {
        for (const auto& job : pool->waiting) ++per_action[job.action_key];
        for (const auto& [attempt, job] : pool->active) ++per_action[job.action_key];
    }
    for (const auto& [key, n] : per_action)
        if (n > 1) ++violations.jobs_per_action;
    if (pools.generation.active.size() > kAdminGenerationLimit || pools.processing.active.size() > kProcessingLimit)
        ++violations.over_limit;
}

// Queues `attempt` for `key` as teaching does: a local file staged for processing, or a
// generation.
void queue_attempt(App& app, const std::string& key, const std::string& attempt, bool staged) {
    ActionJob job{kPet, key, attempt};
    RuntimeGuard guard(app);
    auto it = guard.map().find({kPet, key});
    auto current = it == guard.map().end() ? fresh_action_runtime(kPet, key) : it->second;
    LifecycleEvent event =
        staged ? LifecycleEvent{ev::StageForProcessing{attempt, GenerationMode::Real, ActionSource::LocalFile, {}}}
               : LifecycleEvent{ev::UserQueued{attempt, GenerationMode::Real}};
    (void)enqueue_generation_job(guard, current, job, std::move(event));
    guard.kick_dispatch();
}

// What a processing task does with a job, in one go: the clip goes in place unless a reset
// withdrew the attempt.
void fake_processing(App& a, Violations& violations, const ActionJob& job) {
    check_pools(a, violations);
    auto begun = apply_lifecycle_event(a, job.pet_id, job.action_key, ev::BeginProcessing{job.attempt_id});
    if (!begun || begun->attempt_id != job.attempt_id || !is_working_phase(begun->phase) ||
        !begin_processing_attempt(a, job.attempt_id)) {
        release_processing_slot(a, job.attempt_id);
        return;
    }
    (void)apply_lifecycle_event(a, job.pet_id, job.action_key, ev::LocalStage{job.attempt_id, 40.0});
    bool installed;
    {
        std::lock_guard lock(clip_install_lock(a));
        installed = !is_attempt_withdrawn(a, job.attempt_id);
    }
    std::string manifest = "/nowhere/" + job.action_key + "/manifest.json";
    if (installed) {
        (void)apply_lifecycle_event(a, job.pet_id, job.action_key, ev::Ready{job.attempt_id, manifest});
    } else {
        (void)apply_lifecycle_event(a, job.pet_id, job.action_key, ev::Fail{job.attempt_id, "withdrawn"});
    }
    end_processing_attempt(a, job.attempt_id);
    release_processing_slot(a, job.attempt_id);
}

// Runs each started processing job on the worker pool.
struct PostingProcessing final : ProcessingJobs {
    explicit PostingProcessing(Violations& violations) : violations(violations) {}
    void start(App& a, ActionJob job) override {
        asio::post(a.runtime().executor(), [this, &a, job] { fake_processing(a, violations, job); });
    }
    Violations& violations;
};

bool pools_empty(App& app) {
    auto& pools = work_pools(app);
    std::lock_guard lock(pools.mutex);
    return pools.generation.waiting.empty() && pools.generation.active.empty() && pools.processing.waiting.empty() &&
           pools.processing.active.empty();
}

// The pages' reads while the other threads work: the main thread's part.
void read_as_the_pages(App& app) {
    ASSERT_TRUE(list_action_states_command(app, kPet));
    ASSERT_TRUE(get_teach_queue_snapshot_command(app));
}

// Each action's last "action-state-changed" is what list_action_states gives now.
void expect_pages_hold_the_last_state(const platform::MemoryShell& shell, App& app) {
    auto states = list_action_states(app, kPet).value();
    std::map<std::string, Json> last;
    for (const auto& e : shell.events())
        if (e.name == "action-state-changed") last[e.payload["actionKey"]] = e.payload;
    for (const auto& state : states) {
        auto key = state["actionKey"].get<std::string>();
        ASSERT_TRUE(last.contains(key)) << key;
        EXPECT_EQ(last[key], state) << key;
    }
}

std::map<std::string, int> heard_phases(const platform::MemoryShell& shell) {
    std::map<std::string, int> phases;
    for (const auto& e : shell.events())
        if (e.name == "action-state-changed") ++phases[e.payload["phase"].get<std::string>()];
    return phases;
}

class ActionStress : public ::testing::Test {
protected:
    tovalin::testing::TempHome home;
    platform::MemoryShell shell;
    Runtime runtime{4, 1};
    ApplicationContext context;
    std::unique_ptr<App> app;
    std::shared_ptr<test::FakeAccount> account = std::make_shared<test::FakeAccount>();
    Violations violations;
    std::atomic<bool> stopping{false};

    // Run each started job on the worker pool.
    struct PostingGeneration final : GenerationJobs {
        explicit PostingGeneration(ActionStress& t) : t(t) {}
        void start(App& a, ActionJob job) override {
            asio::post(a.runtime().executor(), [this, &a, job] { t.fake_generation(a, job); });
        }
        ActionStress& t;
    };
    void SetUp() override {
        app = std::make_unique<App>(shell, runtime, context);
        app->manage(
            std::make_unique<Database>(home.data_dir() / kDatabaseFileName, test::open_at_version(home.data_dir())));
        account->set(true, "admin");
        ActionLifecyclePorts ports;
        ports.account = account;
        ports.adopted_pet = std::make_shared<test::SeededAdoptedPets>(*app);
        app->provide<GenerationJobs>(std::make_unique<PostingGeneration>(*this));
        app->provide<ProcessingJobs>(std::make_unique<PostingProcessing>(violations));
        setup_action_runtime(*app, std::move(ports));
        auto seeded = database_state(*app).with_connection([](sqlite::Connection& c) {
            return c.exec("INSERT INTO pet (id, name, status, created_at, updated_at) VALUES ('" + kPet +
                          "', 'Mochi', 'adopted', 0, 0)");
        });
        ASSERT_TRUE(seeded) << seeded.error();
    }

    void TearDown() override {
        runtime.stop();
        app.reset();
    }

    void check_pools() { ::check_pools(*app, violations); }

    // What a generation task and the poller do with a job, in one go.
    void fake_generation(App& a, const ActionJob& job) {
        check_pools();
        auto started = apply_lifecycle_event(a, job.pet_id, job.action_key,
                                             ev::Start{job.attempt_id, job.generation_mode, ActionSource::Cloud, {}});
        if (!started || started->attempt_id != job.attempt_id || started->phase != ActionPhase::Starting) {
            if (release_generation_slot(a, job.attempt_id)) kick_action_dispatch(a);
            return;
        }
        std::string task = job.attempt_id + "-task";
        (void)apply_lifecycle_event(a, job.pet_id, job.action_key, ev::TaskCreated{job.attempt_id, task});
        (void)apply_lifecycle_event(a, job.pet_id, job.action_key, ev::Cloud{task, ev::CloudGenerating{}});
        bool fails = job.attempt_id.back() < '4';
        ev::CloudTaskStatus outcome = fails ? ev::CloudTaskStatus{ev::CloudFailed{"rejected"}}
                                            : ev::CloudTaskStatus{ev::CloudCompleted{"https://cdn/v.mp4", {}}};
        (void)apply_lifecycle_event(a, job.pet_id, job.action_key, ev::Cloud{task, outcome});
    }

    void teach(std::mt19937& rng) {
        const auto& key = kKeys[rng() % kKeys.size()];
        teach(key, new_attempt_id(), rng() % 3 == 0);
    }

    // A generation of `attempt` fails when its id ends in 0 to 3.
    void teach(const std::string& key, const std::string& attempt, bool staged) {
        queue_attempt(*app, key, attempt, staged);
    }

    bool settled() {
        if (!pools_empty(*app)) return false;
        for (const auto& key : kKeys)
            if (auto r = get_action_runtime(*app, kPet, key); r && is_working_phase(r->phase)) return false;
        return true;
    }
};

}  // namespace

TEST_F(ActionStress, ConcurrentTeachingTasksAndResets) {
    constexpr int kTeachers = 3;
    constexpr int kRounds = 400;
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kTeachers; ++t) {
        threads.emplace_back([this, t, &finished] {
            std::mt19937 rng(static_cast<unsigned>(t + 1));
            for (int i = 0; i < kRounds; ++i) {
                teach(rng);
                if (i % 7 == 0) kick_action_dispatch(*app);
            }
            ++finished;
        });
    }
    threads.emplace_back([this, &finished] {
        std::mt19937 rng(99);
        for (int i = 0; i < kRounds / 2; ++i) (void)reset_local_pet_action(*app, kPet, kKeys[rng() % kKeys.size()]);
        ++finished;
    });

    // The main thread: the pages' reads and the delivery of events.
    int reads = 0;
    do {
        shell.drain();
        read_as_the_pages(*app);
        check_pools();
        ++reads;
    } while (finished.load() < kTeachers + 1);
    for (auto& t : threads) t.join();
    ASSERT_TRUE(tovalin::testing::eventually(
        [&] {
            shell.drain();
            return pools_empty(*app);
        },
        std::chrono::seconds(120)))
        << "work left in the pools";
    // How far the storm's attempts got depends on how the threads met. With no one else about,
    // one attempt of each outcome: a generation that fails and is reset, and generations that
    // complete and are processed, so that every phase is sure to have been passed through.
    auto ending_in = [](char last) {
        std::string id = new_attempt_id();
        id.back() = last;
        return id;
    };
    teach(kKeys[0], ending_in('0'), false);
    for (std::size_t i = 1; i < kKeys.size(); ++i) teach(kKeys[i], ending_in('f'), false);
    ASSERT_TRUE(tovalin::testing::eventually(
        [&] {
            shell.drain();
            return settled();
        },
        std::chrono::seconds(120)))
        << "the last attempts did not finish";
    ASSERT_TRUE(reset_local_pet_action(*app, kPet, kKeys[0]));
    // Tasks still finishing their last release: let the run time go idle, then deliver.
    runtime.stop();
    shell.drain();

    EXPECT_GT(reads, 0);
    auto phases = heard_phases(shell);
    // The run went through whole attempts, failed ones and resets.
    for (const char* phase : {"ready", "failed", "idle", "downloading", "processing"})
        EXPECT_GT(phases[phase], 0) << phase;
    EXPECT_EQ(violations.jobs_per_action.load(), 0);
    EXPECT_EQ(violations.over_limit.load(), 0);
    expect_pages_hold_the_last_state(shell, *app);
    for (const auto& key : kKeys) EXPECT_FALSE(is_working_phase(get_action_runtime(*app, kPet, key)->phase)) << key;
}

namespace {

// Nothing left in the pools, every action at rest.
bool rig_settled(tovalin::testing::TeachRig& rig) {
    if (!pools_empty(rig.harness.app)) return false;
    for (const auto& key : kKeys)
        if (is_working_phase(rig.record(key).phase)) return false;
    return true;
}

// `teachers` threads queueing an attempt of a random action every `teach_pace`, and one
// resetting a random action every `reset_pace`, until `done`.
void storm_teaching_and_resets(App& app, const std::atomic<bool>& done, std::vector<std::thread>& threads, int teachers,
                               std::chrono::milliseconds teach_pace, std::chrono::milliseconds reset_pace) {
    for (int t = 0; t < teachers; ++t) {
        threads.emplace_back([&app, t, &done, teach_pace] {
            std::mt19937 rng(static_cast<unsigned>(t + 1));
            while (!done) {
                queue_attempt(app, kKeys[rng() % kKeys.size()], new_attempt_id(), false);
                std::this_thread::sleep_for(teach_pace);
            }
        });
    }
    threads.emplace_back([&app, &done, reset_pace] {
        std::mt19937 rng(99);
        while (!done) {
            (void)reset_local_pet_action(app, kPet, kKeys[rng() % kKeys.size()]);
            std::this_thread::sleep_for(reset_pace);
        }
    });
}

// The main thread while the storm runs: the pages' reads and the delivery of events, until the
// service has started `tasks` tasks (or `limit` passed).
void serve_pages_until(tovalin::testing::TeachRig& rig, Violations& violations, std::size_t tasks,
                       std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        rig.harness.shell.drain();
        read_as_the_pages(rig.harness.app);
        check_pools(rig.harness.app, violations);
    } while (rig.actions.tasks().size() < tasks && std::chrono::steady_clock::now() < deadline);
}

// The real generation task and poller against the stand-in over loopback, with a short poll
// interval; processing jobs run as in the storm above.
class RealGenerationStress : public ::testing::Test {
protected:
    Violations violations;
    tovalin::testing::TeachRig rig{std::string("admin"), std::chrono::milliseconds(10)};

    void SetUp() override {
        rig.harness.app.provide<ProcessingJobs>(std::make_unique<PostingProcessing>(violations));
        auto data = rig.accounts->account_data("user-a");
        data.balance = 1'000'000;
        rig.accounts->set_account_data("user-a", data);
        // The completed tasks' assets are served by the same stand-in.
        rig.actions.set_media(rig.server, "strip", "clip");
        rig.start_poller();
    }

    bool settled() { return rig_settled(rig); }
};

}  // namespace

TEST_F(RealGenerationStress, TeachingResetsAndFailuresAroundTheRealPoller) {
    App& app = rig.harness.app;
    constexpr int kTeachers = 3;
    // The storm lasts until the service has started this many tasks (the round trips, not the
    // threads, set its pace).
    constexpr std::size_t kTasks = 40;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    storm_teaching_and_resets(app, done, threads, kTeachers, std::chrono::milliseconds(1),
                              std::chrono::milliseconds(40));
    // Among the teaching, one scripted failure for every few requests the service gets: a start
    // that fails, a poll that fails, a task that fails.
    threads.emplace_back([this, &done] {
        std::mt19937 rng(7);
        std::size_t seen = rig.server.requests().size();
        while (!done) {
            if (!rig.server.wait_for_requests(seen + 4, std::chrono::milliseconds(50))) continue;
            seen += 4;
            switch (rng() % 3) {
                case 0:
                    rig.server.queue("POST", "/api/desktop/action-gen", standin::Reply::json(500, "{}"));
                    break;
                case 1:
                    rig.server.queue("POST", "/api/desktop/task-poll", standin::Reply::json(500, "{}"));
                    break;
                default:
                    rig.actions.script_next_task(
                        {{"running", "failed"}, standin::TaskScript::Media::none, std::string("refused")});
            }
        }
    });

    serve_pages_until(rig, violations, kTasks, std::chrono::seconds(120));
    done = true;
    for (auto& t : threads) t.join();
    ASSERT_GE(rig.actions.tasks().size(), kTasks) << "the storm did not reach the service";
    ASSERT_TRUE(rig.wait_for([&] { return settled(); }, std::chrono::seconds(120))) << "attempts left working";

    // With no one else about: one task that fails and one that completes and is processed, so
    // both ends are sure to have been reached. A scripted failure the storm left queued may
    // meet the first tries.
    for (const auto& key : {kKeys[0], kKeys[1]}) ASSERT_TRUE(reset_local_pet_action(app, kPet, key));
    rig.actions.script_next_task({{"running", "failed"}, standin::TaskScript::Media::none, std::string("refused")});
    queue_attempt(app, kKeys[0], new_attempt_id(), false);
    ASSERT_TRUE(rig.wait_for_phase(kKeys[0], ActionPhase::Failed));
    for (int tries = 0; tries < 4 && rig.record(kKeys[1]).phase != ActionPhase::Ready; ++tries) {
        queue_attempt(app, kKeys[1], new_attempt_id(), false);
        ASSERT_TRUE(rig.wait_for([&] { return settled(); }));
    }
    ASSERT_EQ(rig.record(kKeys[1]).phase, ActionPhase::Ready);
    ASSERT_TRUE(rig.wait_for([&] { return settled(); }));
    rig.harness.shell.drain();

    EXPECT_EQ(violations.jobs_per_action.load(), 0);
    EXPECT_EQ(violations.over_limit.load(), 0);
    auto phases = heard_phases(rig.harness.shell);
    for (const char* p : {"queued", "generating", "process_queued", "ready", "failed", "idle"})
        EXPECT_GT(phases[p], 0) << p;
    expect_pages_hold_the_last_state(rig.harness.shell, app);
    // The poller followed the tasks.
    EXPECT_GT(rig.requests("/api/desktop/task-poll"), 0u);
}

namespace {

// The real generation task, poller and processing task: each completed task's PNG strip is
// downloaded, cut into frames and installed as the action's clip.
class RealProcessingStress : public ::testing::Test {
protected:
    // Media downloads go over HTTPS only: the strips come from a server of their own, which
    // outlives the rig's tasks.
    standin::StandIn media{
        standin::TlsFiles{test::shared_test_ca().server_cert.string(), test::shared_test_ca().server_key.string()}};
    tovalin::testing::TeachRig rig{std::string("admin"), std::chrono::milliseconds(10)};

    void SetUp() override {
        ASSERT_TRUE(media.start());
        auto data = rig.accounts->account_data("user-a");
        data.balance = 1'000'000;
        rig.accounts->set_account_data("user-a", data);
        rig.actions.set_media(media, standin::sample_task_strip(), "");
        rig.start_poller();
    }

    bool settled() { return rig_settled(rig); }

    // An action a reset left idle has no clip on disk or in its row.
    void expect_idle_actions_hold_no_clip() {
        const auto pet_dir = rig.pet_directory();
        for (const auto& key : kKeys) {
            if (rig.record(key).phase != ActionPhase::Idle) continue;
            EXPECT_FALSE(std::filesystem::exists(pet_dir / key)) << key;
            auto row = rig.row(key);
            EXPECT_TRUE(row.empty() || row.ends_with("|NULL")) << key << ": " << row;
        }
    }
};

}  // namespace

TEST_F(RealProcessingStress, StripClipsAgainstResetsAndTeaching) {
    App& app = rig.harness.app;
    Violations violations;
    constexpr std::size_t kTasks = 30;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    storm_teaching_and_resets(app, done, threads, 2, std::chrono::milliseconds(2), std::chrono::milliseconds(30));
    serve_pages_until(rig, violations, kTasks, std::chrono::seconds(180));
    done = true;
    for (auto& t : threads) t.join();
    ASSERT_GE(rig.actions.tasks().size(), kTasks) << "the storm did not reach the service";
    ASSERT_TRUE(rig.wait_for([&] { return settled(); }, std::chrono::seconds(180))) << "attempts left working";
    expect_idle_actions_hold_no_clip();

    // With no one else about: one clip made to the end, and one whose attempt a reset withdraws
    // as soon as it is queued.
    queue_attempt(app, kKeys[0], new_attempt_id(), false);
    ASSERT_TRUE(rig.wait_for_phase(kKeys[0], ActionPhase::Ready));
    queue_attempt(app, kKeys[1], new_attempt_id(), false);
    ASSERT_TRUE(reset_local_pet_action(app, kPet, kKeys[1]));
    ASSERT_TRUE(rig.wait_for([&] { return settled(); }, std::chrono::seconds(180)));
    rig.harness.shell.drain();

    EXPECT_EQ(violations.jobs_per_action.load(), 0);
    EXPECT_EQ(violations.over_limit.load(), 0);
    auto phases = heard_phases(rig.harness.shell);
    for (const char* p : {"process_queued", "downloading", "processing", "ready", "idle"}) EXPECT_GT(phases[p], 0) << p;
    expect_pages_hold_the_last_state(rig.harness.shell, app);
    expect_idle_actions_hold_no_clip();
    EXPECT_TRUE(std::filesystem::exists(rig.pet_directory() / kKeys[0] / "manifest.json"));
    // One run per attempt: each task's strip is fetched at most once (every attempt has a task
    // of its own).
    std::map<std::string, int> fetches;
    for (const auto& r : media.requests())
        if (r.path.starts_with("/media/tasks/")) ++fetches[r.path];
    EXPECT_FALSE(fetches.empty());
    for (const auto& [path, n] : fetches) EXPECT_EQ(n, 1) << path;
}
