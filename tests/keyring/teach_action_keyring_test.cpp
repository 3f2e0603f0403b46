// Teaching an action in the real program, signed in through its saved token in a real keyring,
// against the stand-in's account and action services: a page hears the attempt go from the
// user's queue to the service's, and a program killed while the service holds its reply comes
// back with the action at rest and teaches it again with one request; a program killed while
// its task is at the service takes the task up again at the next start and follows it to the
// hand-off to processing.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>

#include "auth/session.hpp"
#include "platform/secret_store.hpp"
#include "standin/account_service.hpp"
#include "standin/action_service.hpp"
#include "standin/standin.hpp"
#include "support/db_test_env.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"
#include "support/webdriver.hpp"

namespace tovalin {
namespace {

using namespace std::chrono_literals;
using testing::AttachedDriver;
using testing::ChildProcess;

constexpr const char* kPet = "0b4c5a57-3f2e-4f5e-9a51-9c3e2b1d7a01";
constexpr const char* kActionGen = "/api/desktop/action-gen";

// Signed in, then listening for the action's states; true once both hold.
bool ready_to_teach(testing::WebDriverSession& s) {
    if (!s.until("document.body.dataset.route === 'control-panel' && !!window.__TOVALIN_IPC__", 60s)) return false;
    auto signed_in = s.script_async(
        "const done = arguments[arguments.length - 1];"
        "const poll = async () => { const st = await window.__TOVALIN_IPC__.invoke('get_account_state', {});"
        "  if (st && st.status === 'signedIn') return done(true); setTimeout(poll, 100); };"
        "window.__TOVALIN_IPC__.listen('action-state-changed', (e) => (window.__heard ??= []).push(e.payload))"
        "  .then(poll);");
    return signed_in == true;
}

// The program on the rig's data, with a driver attached to its pages.
struct RunningApp {
    std::unique_ptr<ChildProcess> process;
    std::unique_ptr<AttachedDriver> driver;
    testing::WebDriverSession& session() { return driver->session(); }
};

struct TeachInTheRealApp {
    testing::TempHome home;
    standin::StandIn server;
    std::unique_ptr<standin::AccountService> accounts;
    std::unique_ptr<standin::ActionService> actions;
    std::unique_ptr<platform::SecretStore> store = platform::make_libsecret_store();
    std::string debug_file = (home.root() / "stderr.txt").string();
    std::string token;

    TeachInTheRealApp() {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) ADD_FAILURE() << "keyring tests need their own session bus";
        if (!std::getenv("DISPLAY")) ADD_FAILURE() << "the real program needs an X display";
        // An administrator: the task restored at the restart holds one of the generation slots.
        auto admin = standin::sample_account();
        admin.role = "admin";
        accounts = std::make_unique<standin::AccountService>(server, admin);
        actions = std::make_unique<standin::ActionService>(server, *accounts);
        standin::add_update_routes(server, std::nullopt);
        if (auto started = server.start(); !started) ADD_FAILURE() << started.error();
        auto conn = test::open_at_version(home.data_dir());
        test::exec_or_fail(conn, std::string("INSERT INTO pet (id, name, status, created_at, updated_at) VALUES ('") +
                                     kPet + "', 'Mochi', 'adopted', 0, 0)");
        (void)store->remove(bearer_token_entry(), {});
        token = accounts->issue_token();
        if (!store->write(bearer_token_entry(), token, {})) ADD_FAILURE() << "no keyring";
    }
    ~TeachInTheRealApp() { (void)store->remove(bearer_token_entry(), {}); }

    std::unique_ptr<ChildProcess> start(int inspector) {
        std::string origin = server.origin();
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" --automation 2>>\"$1\"", TOVALIN_TEST_2_3_6_EXE,
                                     debug_file},
            std::vector<std::string>{"TOVALIN_DEBUG=1", "TOVALIN_WEB_API_ORIGIN=" + origin,
                                     "TOVALIN_CDN_ORIGIN=" + origin,
                                     "TOVALIN_UPDATE_FEED=" + origin + "/download/desktop/latest.json",
                                     "WEBKIT_INSPECTOR_SERVER=127.0.0.1:" + std::to_string(inspector)});
    }

    // Starts the program and attaches a driver to its control panel, signed in and listening
    // for the action states.
    ::testing::AssertionResult start_signed_in(RunningApp& run) {
        int inspector = testing::free_tcp_port();
        run.process = start(inspector);
        run.driver = std::make_unique<AttachedDriver>(testing::kWebKitDriver, inspector);
        if (auto opened = run.driver->open_session(); !opened) return opened;
        if (!ready_to_teach(run.session())) return ::testing::AssertionFailure() << testing::read_text(debug_file);
        return ::testing::AssertionSuccess();
    }

    std::size_t requests_to(std::string_view path) {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.path == path;
        return n;
    }
    std::size_t action_gen_requests() { return requests_to(kActionGen); }
    std::string task_id_column(const std::string& key) {
        return test::query_text(home.data_dir() / "tovalin.sqlite3",
                                "SELECT ifnull(task_id, 'NULL') FROM pet_action WHERE pet_id = '" + std::string(kPet) +
                                    "' AND action_key = '" + key + "'");
    }
};

Json teach(testing::WebDriverSession& s, const std::string& key) {
    return s.script_async(
        "const done = arguments[arguments.length - 1];"
        "window.__TOVALIN_IPC__.invoke('teach_action', {petId: arguments[0], actionKey: arguments[1]})"
        "  .then((v) => done({ok: v}), (e) => done({error: e}));",
        Json::array({kPet, key}));
}

// Teaches `key` and waits until the page hears it queued at the service.
::testing::AssertionResult teach_until_queued(testing::WebDriverSession& s, const std::string& key) {
    auto reply = teach(s, key);
    if (!reply.contains("ok")) return ::testing::AssertionFailure() << reply.dump();
    if (!s.until("(window.__heard || []).some((p) => p.actionKey === '" + key + "' && p.phase === 'queued')", 30s))
        return ::testing::AssertionFailure() << s.script("return window.__heard;").dump();
    return ::testing::AssertionSuccess();
}

TEST(TeachActionRealApp, APageHearsTheAttemptQueuedAndAKilledProgramComesBackAtRest) {
    if (!std::filesystem::exists(testing::kWebKitDriver)) GTEST_SKIP() << "webkit2gtk-driver is not installed";
    TeachInTheRealApp rig;
    if (::testing::Test::HasFailure()) return;

    RunningApp app;
    ASSERT_TRUE(rig.start_signed_in(app));
    {
        auto& s = app.session();

        ASSERT_TRUE(teach_until_queued(s, "tease"));
        auto heard = s.script(
            "const out = []; for (const p of window.__heard.filter((p) => p.actionKey === 'tease'))"
            "  if (out.at(-1) !== p.phase) out.push(p.phase); return out;");
        EXPECT_EQ(heard, Json::array({"user_queued", "starting", "queued"}));
        ASSERT_EQ(rig.actions->tasks().size(), 1u);
        const std::string task = rig.actions->tasks()[0].id;
        EXPECT_EQ(s.script("return window.__heard.at(-1).taskId;"), task);
        EXPECT_EQ(rig.task_id_column("tease"), task);

        // Killed while the service holds the next start's reply.
        auto held = standin::Reply::json(200, "{}");
        held.hold = true;
        rig.server.queue("POST", kActionGen, held);
        auto reply = teach(s, "lick_paw");
        ASSERT_TRUE(reply.contains("ok")) << reply.dump();
        ASSERT_TRUE(rig.server.wait_for_held(1, 30s));
        app.driver->end_session();
        app.driver.reset();
    }
    ::kill(app.process->pid(), SIGKILL);
    ASSERT_TRUE(app.process->wait(20s));
    rig.server.release_held();
    EXPECT_EQ(rig.action_gen_requests(), 2u);
    EXPECT_EQ(rig.task_id_column("lick_paw"), "");
    EXPECT_EQ(test::query_text(rig.home.data_dir() / "tovalin.sqlite3", "PRAGMA integrity_check"), "ok");

    ASSERT_TRUE(rig.start_signed_in(app));
    auto& s = app.session();
    auto states = s.script_async(
        "const done = arguments[arguments.length - 1];"
        "window.__TOVALIN_IPC__.invoke('list_action_states', {petId: arguments[0]}).then(done);",
        Json::array({kPet}));
    Json lick_paw;
    for (const auto& state : states)
        if (state["actionKey"] == "lick_paw") lick_paw = state;
    // Never stored: the action is at rest, with nothing of the lost attempt.
    EXPECT_TRUE(lick_paw.is_null() || (lick_paw["phase"] == "idle" && lick_paw["taskId"].is_null())) << states.dump();

    ASSERT_TRUE(teach_until_queued(s, "lick_paw"));
    EXPECT_EQ(rig.action_gen_requests(), 3u);
    EXPECT_EQ(rig.task_id_column("lick_paw"), rig.actions->tasks().back().id);
    std::string err = testing::read_text(rig.debug_file);
    EXPECT_EQ(err.find(rig.token), std::string::npos);
    app.driver->end_session();
    app.process->terminate();
    EXPECT_TRUE(app.process->wait(20s));
}

TEST(TeachActionRealApp, AKilledProgramTakesItsTaskUpAgainAndFollowsItToProcessing) {
    if (!std::filesystem::exists(testing::kWebKitDriver)) GTEST_SKIP() << "webkit2gtk-driver is not installed";
    TeachInTheRealApp rig;
    if (::testing::Test::HasFailure()) return;
    rig.actions->set_media(rig.server, standin::sample_task_strip(), "");
    // While the first program runs, the service keeps the task queued.
    rig.actions->script_next_task({{"queued"}});

    RunningApp app;
    ASSERT_TRUE(rig.start_signed_in(app));
    std::string task;
    {
        auto& s = app.session();
        ASSERT_TRUE(teach_until_queued(s, "tease"));
        ASSERT_EQ(rig.actions->tasks().size(), 1u);
        task = rig.actions->tasks()[0].id;
        ASSERT_EQ(rig.task_id_column("tease"), task);
        // The program follows it: the stand-in hears polls for it.
        ASSERT_TRUE(testing::eventually([&] { return rig.actions->tasks()[0].polls > 0; }, 30s));
        app.driver->end_session();
        app.driver.reset();
    }
    ::kill(app.process->pid(), SIGKILL);
    ASSERT_TRUE(app.process->wait(20s));
    // Meanwhile the service completes the task.
    rig.actions->script_task(task, {{"completed"}, standin::TaskScript::Media::strip});
    const std::size_t first_run_log = testing::read_text(rig.debug_file).size();

    ASSERT_TRUE(rig.start_signed_in(app));
    auto& s = app.session();
    // The page reads the action's state until the task's result has reached it.
    s.script(
        "const read = async () => { window.__states = await window.__TOVALIN_IPC__.invoke('list_action_states',"
        "  {petId: arguments[0]}); setTimeout(read, 100); }; read();",
        Json::array({kPet}));
    ASSERT_TRUE(
        s.until("(window.__states || []).some((p) => p.actionKey === 'tease' && p.phase === 'process_queued')", 60s))
        << s.script("return window.__states;").dump() << testing::read_text(rig.debug_file);
    auto tease = s.script("return window.__states.find((p) => p.actionKey === 'tease');");
    EXPECT_EQ(tease["taskId"], task) << tease.dump();
    EXPECT_EQ(tease["source"], "cloud") << tease.dump();
    EXPECT_GE(tease["percent"].get<int>(), 80) << tease.dump();
    // Taken up, not taught again: one generation request over both runs.
    EXPECT_EQ(rig.action_gen_requests(), 1u);
    // Before the session was back the passes sent nothing; no other poll failed.
    std::string err = testing::read_text(rig.debug_file).substr(first_run_log);
    for (std::size_t at = err.find("poll legacy failed: "); at != std::string::npos;
         at = err.find("poll legacy failed: ", at + 1))
        EXPECT_EQ(err.substr(at, err.find('\n', at) - at), "poll legacy failed: not signed in");
    EXPECT_EQ(err.find(rig.token), std::string::npos);
    app.driver->end_session();
    app.process->terminate();
    EXPECT_TRUE(app.process->wait(20s));
}

}  // namespace
}  // namespace tovalin
