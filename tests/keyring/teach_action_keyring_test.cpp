// Teaching an action in the real program, signed in through its saved token in a real keyring,
// against the stand-in's account and action services: a page hears the attempt go from the
// user's queue to the service's, and a program killed while the service holds its reply comes
// back with the action at rest and teaches it again with one request.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>

#include "standin/account_service.hpp"
#include "standin/action_service.hpp"
#include "standin/standin.hpp"
#include "support/db_test_env.hpp"
#include "support/keyring_app.hpp"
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

struct TeachInTheRealApp {
    testing::TempHome home;
    standin::StandIn server;
    std::unique_ptr<standin::AccountService> accounts;
    std::unique_ptr<standin::ActionService> actions;
    std::unique_ptr<testing::SavedSignIn> sign_in;
    std::string debug_file = (home.root() / "stderr.txt").string();
    std::string token;

    TeachInTheRealApp() {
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
        sign_in = std::make_unique<testing::SavedSignIn>(*accounts);
        token = sign_in->token();
    }

    std::unique_ptr<ChildProcess> start(int inspector) {
        return testing::start_program_on(server.origin(), inspector, debug_file);
    }

    std::size_t action_gen_requests() {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.path == kActionGen;
        return n;
    }
    std::string task_id_column(const std::string& key) {
        return test::query_text(home.data_dir() / "tovalin.sqlite3",
                                "SELECT ifnull(task_id, 'NULL') FROM pet_action WHERE pet_id = '" + std::string(kPet) +
                                    "' AND action_key = '" + key + "'");
    }
};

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

Json teach(testing::WebDriverSession& s, const std::string& key) {
    return s.script_async(
        "const done = arguments[arguments.length - 1];"
        "window.__TOVALIN_IPC__.invoke('teach_action', {petId: arguments[0], actionKey: arguments[1]})"
        "  .then((v) => done({ok: v}), (e) => done({error: e}));",
        Json::array({kPet, key}));
}

TEST(TeachActionRealApp, APageHearsTheAttemptQueuedAndAKilledProgramComesBackAtRest) {
    if (!std::filesystem::exists(testing::kWebKitDriver)) GTEST_SKIP() << "webkit2gtk-driver is not installed";
    TeachInTheRealApp rig;
    if (::testing::Test::HasFailure()) return;

    int inspector = testing::free_tcp_port();
    auto app = rig.start(inspector);
    {
        AttachedDriver driver(testing::kWebKitDriver, inspector);
        ASSERT_TRUE(driver.open_session());
        auto& s = driver.session();
        ASSERT_TRUE(ready_to_teach(s)) << testing::read_text(rig.debug_file);

        auto reply = teach(s, "tease");
        ASSERT_TRUE(reply.contains("ok")) << reply.dump();
        ASSERT_TRUE(s.until("(window.__heard || []).some((p) => p.actionKey === 'tease' && p.phase === 'queued')", 30s))
            << s.script("return window.__heard;").dump();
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
        reply = teach(s, "lick_paw");
        ASSERT_TRUE(reply.contains("ok")) << reply.dump();
        ASSERT_TRUE(rig.server.wait_for_held(1, 30s));
        driver.end_session();
    }
    ::kill(app->pid(), SIGKILL);
    ASSERT_TRUE(app->wait(20s));
    rig.server.release_held();
    EXPECT_EQ(rig.action_gen_requests(), 2u);
    EXPECT_EQ(rig.task_id_column("lick_paw"), "");
    EXPECT_EQ(test::query_text(rig.home.data_dir() / "tovalin.sqlite3", "PRAGMA integrity_check"), "ok");

    inspector = testing::free_tcp_port();
    app = rig.start(inspector);
    AttachedDriver driver(testing::kWebKitDriver, inspector);
    ASSERT_TRUE(driver.open_session());
    auto& s = driver.session();
    ASSERT_TRUE(ready_to_teach(s)) << testing::read_text(rig.debug_file);
    auto states = s.script_async(
        "const done = arguments[arguments.length - 1];"
        "window.__TOVALIN_IPC__.invoke('list_action_states', {petId: arguments[0]}).then(done);",
        Json::array({kPet}));
    Json lick_paw;
    for (const auto& state : states)
        if (state["actionKey"] == "lick_paw") lick_paw = state;
    // Never stored: the action is at rest, with nothing of the lost attempt.
    EXPECT_TRUE(lick_paw.is_null() || (lick_paw["phase"] == "idle" && lick_paw["taskId"].is_null())) << states.dump();

    auto reply = teach(s, "lick_paw");
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    ASSERT_TRUE(s.until("(window.__heard || []).some((p) => p.actionKey === 'lick_paw' && p.phase === 'queued')", 30s))
        << s.script("return window.__heard;").dump();
    EXPECT_EQ(rig.action_gen_requests(), 3u);
    EXPECT_EQ(rig.task_id_column("lick_paw"), rig.actions->tasks().back().id);
    std::string err = testing::read_text(rig.debug_file);
    EXPECT_EQ(err.find(rig.token), std::string::npos);
    driver.end_session();
    app->terminate();
    EXPECT_TRUE(app->wait(20s));
}

}  // namespace
}  // namespace tovalin
