// The boot: the set-up hook's steps in order, the pipeline on the in-memory shell with a manual
// clock (the 750 ms floor, the phase, the stored and announced snapshot, a second start), the
// snapshot's JSON form and the network stage's tie-break.
#include "program/boot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "auth/session.hpp"
#include "core/runtime.hpp"
#include "pet_library/commands.hpp"
#include "pet_library/library_state.hpp"
#include "platform/memory/memory_autostart.hpp"
#include "platform/memory/memory_global_shortcuts.hpp"
#include "platform/memory/memory_secret_store.hpp"
#include "platform/memory/memory_tray.hpp"
#include "preferences/launch_at_login.hpp"
#include "program/bridge/dispatcher.hpp"
#include "program/commands.hpp"
#include "program/setup.hpp"
#include "program/setup_ports.hpp"
#include "program/startup_snapshot.hpp"
#include "support/app_harness.hpp"
#include "support/boot_lines.hpp"

namespace tovalin {
namespace {

using namespace std::chrono_literals;
using testing::AppHarness;

// The "[boot] " lines of the program's log, each once (a trace line is written twice in a row).
std::vector<std::string> boot_lines(const testing::TempHome& home) {
    // The file is read from the start on each call, so a test can poll it while the boot is still
    // writing. A log that cannot be opened gives an empty list, not an error.
    std::ifstream in(home.log_file());
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        auto at = line.find("[boot] ");
        if (at == std::string::npos) continue;
        // The tag "[boot] " is 7 characters long, so at + 7 is the start of the text; whatever
        // stands before the tag on the line is dropped.
        auto text = line.substr(at + 7);
        // Only the last kept text is compared: A, A, B, A comes out as A, B, A. Two real repeats
        // in a row are therefore seen as one, and a test cannot count them with this function.
        if (out.empty() || out.back() != text) out.push_back(text);
    }
    return out;
}

// A clock that gives `start` on its first reading and `start + later` afterwards, and a sleep
// that only records what it was asked for.
struct ManualTime {
    // The time the pipeline believes its steps took, which decides how much of the floor is left
    // to wait.
    std::chrono::steady_clock::duration later;
    std::atomic<int> readings{0};
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> sleeps;

    // Both lambdas hold a pointer to this object, so it has to live until the pipeline has made
    // its last clock reading and sleep. Copies of the options share the same count and list.
    BootOptions options() {
        BootOptions o;
        auto start = std::chrono::steady_clock::now();
        // With later = 100ms the first reading gives start and the second start + 100ms, so the
        // difference is exactly 100 ms however slow the machine is. Further readings stay at that
        // second value.
        o.clock = [this, start] { return readings++ == 0 ? start : start + later; };
        // A coroutine lambda reads its captures through the closure, so the stored function must
        // still exist when the awaitable runs. The co_return ends it at once, which keeps the test
        // from really waiting.
        o.sleep = [this](std::chrono::milliseconds wait) -> asio::awaitable<void> {
            std::lock_guard lock(mutex);
            sleeps.push_back(wait);
            co_return;
        };
        return o;
    }
};

// set-up as the program runs it, on the in-memory shell, with an in-memory keychain.
struct BootApp : ::testing::Test {
    AppHarness h;
    // A plain pointer into the store that SetUp hands to the app; it owns nothing and is good only
    // while the app keeps that store.
    platform::MemorySecretStore* keychain = nullptr;

    void SetUp() override {
        auto store = std::make_unique<platform::MemorySecretStore>();
        // The address is taken before the move, since store is null afterwards.
        keychain = store.get();
        h.app.manage<platform::SecretStore>(std::move(store));
        h.app.manage<platform::Tray>(std::make_unique<platform::MemoryTray>());
        h.app.manage<platform::GlobalShortcuts>(std::make_unique<platform::MemoryGlobalShortcuts>());
        h.app.manage(std::make_unique<LaunchAtLoginFacility>(std::make_unique<platform::MemoryAutostart>()));
    }
    // Polls at most 2000 times with a drain of the shell between checks, so a condition that never
    // holds ends in false and a failed assertion, not in a hang. The check after the loop covers
    // what the last drain brought about.
    bool wait_for(const std::function<bool()>& condition) {
        for (int i = 0; i < 2000; ++i) {
            if (condition()) return true;
            h.shell.drain(5);
        }
        return condition();
    }
    std::uint8_t phase() { return startup_state(h.app).phase().load(); }
    // Keeps the payloads in the order the shell recorded them; the size of the result tells how
    // often the boot was announced.
    std::vector<Json> ready_events() const {
        std::vector<Json> out;
        for (const auto& e : h.shell.events())
            if (e.name == kStartupReadyEvent) out.push_back(e.payload);
        return out;
    }
    // True as soon as one ready event is recorded. The pipeline may still have its closing log
    // line to write, so tests that look at the whole log wait for finished() as well.
    bool announced() {
        return wait_for([&] { return !ready_events().empty(); });
    }
    // Looks at the last kept line only, so it has to be asked before a further start_boot_once
    // adds its own line. The empty check comes first because back() on an empty vector is
    // undefined.
    bool finished() {
        return wait_for([&] {
            auto lines = boot_lines(h.home);
            return !lines.empty() && lines.back() == "boot pipeline ready";
        });
    }
};

TEST(StartupSnapshotJson, WritesTheGoldenText) {
    StartupSnapshot snapshot;
    snapshot.ready = true;
    PetLibraryItem pet;
    pet.id = "11111111-1111-4111-8111-111111111111";
    pet.name = "Miso";
    pet.species = "cat";
    pet.source = "public";
    pet.public_pack = "free";
    snapshot.pets = {pet};
    snapshot.session_status = StartupSessionStatus::offline_pending;
    snapshot.pet_list_ok = true;
    // The two rows show both forms of a task: fields without a value are left out of the JSON
    // ("session" has only id and ok), while an absent pet_list_error is written as null.
    snapshot.network_tasks = {{"session", true, std::nullopt, std::nullopt},
                              {"startup-wall-clock", false, true, "startup wall clock exceeded 10s"}};
    // The pets part is taken from the library's own writer, so this test pins the snapshot's keys
    // and not those of a pet.
    std::string pets = pet_library_items_json(snapshot.pets).dump();
    // Comparing the dumped text, not parsed values, also pins the order of the keys.
    EXPECT_EQ(
        write_startup_snapshot_json(snapshot).dump(),
        R"({"ready":true,"pets":)" + pets +
            R"(,"sessionStatus":"offlinePending","petListOk":true,"petListError":null,)"
            R"("creditsPrefetched":false,"networkTasks":[{"id":"session","ok":true},)"
            R"({"id":"startup-wall-clock","ok":false,"timedOut":true,"error":"startup wall clock exceeded 10s"}]})");

    // A snapshot with nothing filled in must still write its lists as [] and its flags as false,
    // so a reader finds the same keys in both texts.
    StartupSnapshot empty;
    empty.session_status = StartupSessionStatus::error;
    empty.pet_list_error = "startup wall clock exceeded";
    EXPECT_EQ(write_startup_snapshot_json(empty).dump(),
              R"({"ready":false,"pets":[],"sessionStatus":"error","petListOk":false,)"
              R"("petListError":"startup wall clock exceeded","creditsPrefetched":false,"networkTasks":[]})");
}

TEST(StartupNetworkWake, TheTaskListHasItsChanceBeforeTheWallClock) {
    using W = StartupNetworkWake;
    struct Case {
        bool finished, limit_passed, wall_passed;
        W expected;
    };
    // The rows fix the order of precedence: a finished session wins over both limits, and the
    // session's own limit wins over the wall clock. With finished = false and both limits passed
    // the answer is session_timed_out; wall_clock_exceeded needs the other two to be false.
    const Case cases[] = {
        {false, false, false, W::waiting},
        {true, false, false, W::session_finished},
        {true, true, true, W::session_finished},
        {true, false, true, W::session_finished},
        {false, true, false, W::session_timed_out},
        {false, true, true, W::session_timed_out},
        {false, false, true, W::wall_clock_exceeded},
    };
    for (const auto& c : cases)
        EXPECT_EQ(startup_network_wake(c.finished, c.limit_passed, c.wall_passed), c.expected)
            << c.finished << c.limit_passed << c.wall_passed;
    // Whole seconds are written without a decimal part, and shorter bounds keep theirs. The first
    // form is what the "exceeded 10s" texts in this file show.
    EXPECT_EQ(bound_seconds_text(10s), "10");
    EXPECT_EQ(bound_seconds_text(200ms), "0.2");
}

TEST(BootFloor, WaitsForTheRestOf750Ms) {
    struct Case {
        std::chrono::steady_clock::duration elapsed;
        std::chrono::milliseconds wait;
    };
    // The wait is 750 ms minus the elapsed time, held between 0 and 750: 100 ms leaves 650, 749
    // leaves 1, and 2 s gives 0, not a negative wait. A clock that went back by 5 ms gives 750,
    // not 755.
    const Case cases[] = {{0ms, 750ms}, {100ms, 650ms}, {749ms, 1ms}, {750ms, 0ms}, {2s, 0ms}, {-5ms, 750ms}};
    for (const auto& c : cases) EXPECT_EQ(boot_floor_wait(c.elapsed), c.wait) << c.elapsed.count();
}

TEST(StartupSnapshotSlot, RefreshReplacesPetsOrStoresAFirstSnapshot) {
    AppHarness h;
    PetLibraryItem pet;
    pet.id = "p1";
    pet.name = "Miso";
    pet.species = "cat";

    // Before the boot: a first snapshot, ready only when the phase is.
    update_startup_snapshot_pets(h.app, {pet});
    // The slot is empty until something is stored, so the result is asserted before it is
    // dereferenced.
    auto first = startup_state(h.app).stored();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->ready);
    EXPECT_TRUE(first->pet_list_ok);
    EXPECT_EQ(first->pets.size(), 1u);

    // Gives the fields that a refresh must not touch values of their own, so that a refresh which
    // rebuilt the snapshot from nothing would fail the comparison at the end.
    StartupSnapshot boot;
    boot.ready = true;
    boot.session_status = StartupSessionStatus::signed_in;
    boot.pet_list_error = "startup wall clock exceeded";
    boot.network_tasks = {{"startup-wall-clock", false, true, "startup wall clock exceeded 10s"}};
    startup_state(h.app).store(boot);
    // An empty refresh leaves no pets and pet_list_ok false, whereas the refresh with one pet
    // above gave true.
    update_startup_snapshot_pets(h.app, {});
    // Once a snapshot is stored the command returns that one, so this reads the result of the
    // refresh the way a page would.
    auto after = get_pet_library_snapshot(h.app);
    EXPECT_FALSE(after.pet_list_ok);
    EXPECT_TRUE(after.pets.empty());
    // Everything else stays as the boot left it.
    boot.pet_list_ok = false;
    EXPECT_EQ(after, boot);
}

TEST(StartupSnapshotSlot, BeforeTheBootTheCommandAnswersFromTheCaches) {
    AppHarness h;
    PetListEntry entry;
    entry.id = "22222222-2222-4222-8222-222222222222";
    entry.display_name = "Bean";
    entry.species = "dog";
    // Only the library's in-memory state is filled; no snapshot is stored. The pet found below
    // must therefore have been built into the answer on request.
    pet_library(h.app).store_public(PublicPetPack::free, {entry});
    auto snapshot = get_pet_library_snapshot(h.app);
    EXPECT_FALSE(snapshot.ready);
    EXPECT_EQ(snapshot.session_status, StartupSessionStatus::signed_out);
    ASSERT_EQ(snapshot.pets.size(), 1u);
    EXPECT_EQ(snapshot.pets[0].id, entry.id);
    EXPECT_TRUE(snapshot.pet_list_ok);
    EXPECT_TRUE(snapshot.network_tasks.empty());
    EXPECT_FALSE(startup_state(h.app).stored()) << "a read stores nothing";
}

// Records the set-up steps other subsystems own, with what existed when each ran.
struct StepLog {
    std::mutex mutex;
    std::vector<std::string> steps;
    void add(std::string step) {
        std::lock_guard lock(mutex);
        steps.push_back(std::move(step));
    }
};

class RecordingUpdaterSetup final : public UpdaterSetup {
public:
    RecordingUpdaterSetup(App& app, StepLog& log) : m_app(app), m_log(log) {}
    void register_updater() override {
        // The label carries the order: the test expects the plain "updater", so the updater must
        // be registered while no AuthController is managed yet. Moving it behind auth changes the
        // text and fails the test.
        m_log.add(m_app.try_state<AuthController>() ? "updater after auth" : "updater");
    }

private:
    App& m_app;
    StepLog& m_log;
};

class RecordingActionSetup final : public ActionRuntimeSetup {
public:
    RecordingActionSetup(AppHarness& h, StepLog& log) : m_app(h.app), m_shell(h.shell), m_log(log) {}
    void register_runtime_states() override {
        // The opposite condition to the updater's: here the AuthController must already exist, and
        // the label without a suffix is the expected one.
        m_log.add(m_app.try_state<AuthController>() ? "runtime states" : "runtime states before auth");
    }
    void restore_action_runtime() override { m_log.add("restore"); }
    void start_action_poller() override { m_log.add("poller"); }
    void resume_cloud_tasks() override { m_log.add("resume"); }
    void kick_action_dispatch() override {
        // The expected text is "kick", so the first dispatch has to be kicked before set-up
        // creates any window.
        m_log.add(m_shell.window_system.windows.empty() ? "kick" : "kick after windows");
    }

private:
    App& m_app;
    platform::MemoryShell& m_shell;
    StepLog& m_log;
};

TEST_F(BootApp, SetUpRunsTheOwnersStepsInOrderThenTheBootPresentsAfterTheFloor) {
    StepLog log;
    // Both recorders are provided before setup_app so that set-up finds them and calls them in
    // place of the production steps.
    h.app.provide<UpdaterSetup>(std::make_unique<RecordingUpdaterSetup>(h.app, log));
    h.app.provide<ActionRuntimeSetup>(std::make_unique<RecordingActionSetup>(h, log));
    ManualTime time{100ms};
    h.app.manage(std::make_unique<BootOptions>(time.options()));

    ASSERT_TRUE(setup_app(h.app));
    // Compared straight after setup_app returns, with no wait: these steps belong to the
    // synchronous part of set-up and must not drift into the pipeline that runs afterwards.
    EXPECT_EQ(log.steps,
              (std::vector<std::string>{"updater", "runtime states", "restore", "poller", "resume", "kick"}));
    ASSERT_TRUE(announced());

    // 100 ms of steps leave 650 ms of the floor.
    EXPECT_EQ(time.sleeps, std::vector<std::chrono::milliseconds>{650ms});
    EXPECT_EQ(phase(), static_cast<std::uint8_t>(BootPhase::ready));
    EXPECT_TRUE(h.shell.window_system.windows.at("control-panel").visible);
    // Has to come before the comparison of the log, since the ready event can be seen before the
    // last line is written.
    EXPECT_TRUE(finished());
    EXPECT_EQ(boot_lines(h.home), testing::kFirstStartBootLines);

    // Announced, stored and read back through the bridge: one text.
    auto events = ready_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].dump(), R"({"ready":true,"pets":[],"sessionStatus":"signedOut","petListOk":false,)"
                                R"("petListError":null,"creditsPrefetched":false,"networkTasks":[]})");
    // The commands are registered only now, so the boot above did its work and announced itself
    // without them.
    register_commands(h.app, declare_app_commands);
    auto read = h.call("get_pet_library_snapshot", Json::object(), "control-panel");
    ASSERT_TRUE(read.ok) << read.value.dump();
    EXPECT_EQ(read.value.dump(), events[0].dump());

    start_boot_once(h.app);
    EXPECT_EQ(boot_lines(h.home).back(), "start_boot_once skipped (ready)");
}

TEST_F(BootApp, ProductionStepsEmptyTheUpdateCacheAndALongBootDoesNotWait) {
    auto updates = h.home.cache_dir() / "updates";
    std::filesystem::create_directories(updates);
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before set-up runs.
    std::ofstream(updates / "left-over.tar.gz") << "old";
    ManualTime time{2s};
    h.app.manage(std::make_unique<BootOptions>(time.options()));

    ASSERT_TRUE(setup_app(h.app));
    EXPECT_TRUE(std::filesystem::is_directory(updates));
    EXPECT_FALSE(std::filesystem::exists(updates / "left-over.tar.gz"));
    ASSERT_TRUE(announced());
    // With 2 s elapsed the floor leaves 0 ms, and then the sleep is not called at all; a call with
    // 0 would leave an entry here.
    EXPECT_TRUE(time.sleeps.empty());
}

TEST_F(BootApp, ASecondStartWhileLoadingOnlyLogsIt) {
    // The floor's sleep holds the pipeline in "loading" until the test lets it go.
    std::promise<void> go;
    auto gate = go.get_future().share();
    std::atomic<bool> sleeping{false};
    BootOptions options;
    options.sleep = [&](std::chrono::milliseconds) -> asio::awaitable<void> {
        sleeping = true;
        // The wait is handed to the runtime's blocking helper, so the coroutine is suspended and
        // does not hold up the thread it runs on. The inner lambda keeps its own copy of the
        // shared future.
        co_await h.runtime.blocking([gate] {
            gate.wait();
            return true;
        });
    };
    h.app.manage(std::make_unique<BootOptions>(options));
    ASSERT_TRUE(setup_app(h.app));
    ASSERT_TRUE(wait_for([&] { return sleeping.load(); }));

    start_boot_once(h.app);
    EXPECT_EQ(boot_lines(h.home).back(), "start_boot_once skipped (loading)");
    EXPECT_EQ(phase(), static_cast<std::uint8_t>(BootPhase::loading));
    go.set_value();
    ASSERT_TRUE(announced());
    // One event after the gate is opened shows that the second start did not set a second pipeline
    // going beside the first.
    EXPECT_EQ(ready_events().size(), 1u);
}

TEST_F(BootApp, AControlPanelThatCannotBeShownLeavesThePhaseLoading) {
    // The configuration without its control panel: the window never exists.
    std::erase_if(h.context.windows, [](const WindowConfig& w) { return w.label == "control-panel"; });
    ManualTime time{1s};
    h.app.manage(std::make_unique<BootOptions>(time.options()));
    ASSERT_TRUE(setup_app(h.app));
    ASSERT_TRUE(announced());
    // The closing log line marks the end of the pipeline, not success: it is written here although
    // the phase never reaches ready.
    ASSERT_TRUE(finished());

    EXPECT_EQ(ready_events()[0]["ready"], false);
    EXPECT_EQ(phase(), static_cast<std::uint8_t>(BootPhase::loading));
    auto stored = startup_state(h.app).stored();
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->ready);
    EXPECT_EQ(write_startup_snapshot_json(*stored), ready_events()[0]);
    // The phase still reads loading, so a further start is skipped and does not try to show the
    // panel again.
    start_boot_once(h.app);
    EXPECT_EQ(boot_lines(h.home).back(), "start_boot_once skipped (loading)");
}

// A keychain whose reads do not answer until the test lets them, and that counts the reads
// that have returned (their threads outlive the limit that gave up on them).
class SilentKeychain final : public platform::SecretStore {
public:
    Status open(const platform::SecretItem&, std::stop_token) override { return {}; }
    // The stop token is not looked at, so a request to stop does not end the read; only release()
    // does. The empty optional it then returns is a success with no stored value.
    Result<std::optional<std::string>> read(const platform::SecretItem&, std::stop_token) override {
        std::unique_lock lock(m_mutex);
        ++m_started;
        // The predicate guards against spurious wake-ups and lets a read that starts after
        // release() go straight through.
        m_cv.wait(lock, [&] { return m_released; });
        ++m_returned;
        return std::optional<std::string>{};
    }
    Status write(const platform::SecretItem&, std::string_view, std::stop_token) override { return {}; }
    Result<bool> remove(const platform::SecretItem&, std::stop_token) override { return false; }
    Result<bool> write_needs_unlock(const platform::SecretItem&, std::stop_token) override { return false; }

    void release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_cv.notify_all();
    }
    // The boot reads twice: before the selection and again in the network stage.
    bool both_reads_returned() {
        std::lock_guard lock(m_mutex);
        // Comparing both counters also rules out a further read that has started and not yet come
        // back.
        return m_returned == 2 && m_started == 2;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_released = false;
    int m_started = 0;
    int m_returned = 0;
};

TEST(BootKeychain, AKeychainThatNeverAnswersCountsAsAFailureAndTheBootGoesOn) {
    AppHarness h;
    auto keychain = std::make_unique<SilentKeychain>();
    auto* silent = keychain.get();
    h.app.manage<platform::SecretStore>(std::move(keychain));
    h.app.manage<platform::Tray>(std::make_unique<platform::MemoryTray>());
    h.app.manage<platform::GlobalShortcuts>(std::make_unique<platform::MemoryGlobalShortcuts>());
    h.app.manage(std::make_unique<LaunchAtLoginFacility>(std::make_unique<platform::MemoryAutostart>()));
    AuthTimings timings;
    timings.keychain_elsewhere = 100ms;
    // The controller is managed before set-up so that the boot works with the shortened 100 ms
    // limit and the test does not have to sit out the default one.
    manage_auth_controller(h.app, std::make_unique<AuthController>(timings));
    ManualTime time{1s};
    h.app.manage(std::make_unique<BootOptions>(time.options()));

    ASSERT_TRUE(setup_app(h.app));
    Json payload;
    // Null stands for "not announced yet", which works because the announced payload is an object.
    // Like BootApp::wait_for, the loop gives up after 2000 rounds.
    for (int i = 0; i < 2000 && payload.is_null(); ++i) {
        for (const auto& e : h.shell.events())
            if (e.name == kStartupReadyEvent) payload = e.payload;
        h.shell.drain(5);
    }
    ASSERT_FALSE(payload.is_null());
    EXPECT_EQ(payload["sessionStatus"], "error");
    EXPECT_EQ(payload["networkTasks"], Json::array());
    // The reads given up on still hold the keychain: let them end before it goes.
    silent->release();
    for (int i = 0; i < 2000 && !silent->both_reads_returned(); ++i) h.shell.drain(5);
    EXPECT_TRUE(silent->both_reads_returned());
}

}  // namespace
}  // namespace tovalin
