// Teaching an action in the real program, signed in through its saved token in a real keyring,
// against the stand-in's account and action services: a page hears the attempt go from the
// user's queue to the service's, and a program killed while the service holds its reply comes
// back with the action at rest and teaches it again with one request; a program killed while
// its task is at the service takes the task up again at the next start and follows it to the
// hand-off to processing; a program killed while ffmpeg keys a task's video leaves no tool
// behind, keeps the earlier clip, and ends the task ready from the source it had downloaded.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "core/digest.hpp"
#include "core/json_read.hpp"
#include "standin/account_service.hpp"
#include "standin/action_service.hpp"
#include "standin/clip_media.hpp"
#include "standin/standin.hpp"
#include "support/db_test_env.hpp"
#include "support/keyring_app.hpp"
#include "support/net_env.hpp"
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
        "window.__TOVALIN_IPC__.listen('action-state-changed', (e) => (window.__heard = window.__heard || []).push(e.payload))"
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

    // A content server with the test CA for a task's media; the program trusts it with ca_env().
    static std::unique_ptr<standin::StandIn> start_https_media() {
        const auto& ca = test::shared_test_ca();
        auto media =
            std::make_unique<standin::StandIn>(standin::TlsFiles{ca.server_cert.string(), ca.server_key.string()});
        if (auto started = media->start(); !started) ADD_FAILURE() << started.error();
        return media;
    }
    static std::string ca_env() { return "TOVALIN_CA_BUNDLE=" + test::shared_test_ca().ca_cert.string(); }

    std::unique_ptr<ChildProcess> start(int inspector, std::vector<std::string> extra_env = {}) {
        return testing::start_program_on(server.origin(), inspector, debug_file, std::move(extra_env));
    }

    // Starts the program and attaches a driver to its control panel, signed in and listening
    // for the action states.
    ::testing::AssertionResult start_signed_in(RunningApp& run, std::vector<std::string> extra_env = {}) {
        int inspector = testing::free_tcp_port();
        run.process = start(inspector, std::move(extra_env));
        run.driver = std::make_unique<AttachedDriver>(testing::kWebKitDriver, inspector);
        if (auto opened = run.driver->open_session(); !opened) return opened;
        if (!ready_to_teach(run.session())) return ::testing::AssertionFailure() << testing::read_text(debug_file);
        return ::testing::AssertionSuccess();
    }

    std::vector<standin::RecordedRequest> requests_to_path(std::string_view path) {
        std::vector<standin::RecordedRequest> out;
        for (const auto& r : server.requests())
            if (r.path == path) out.push_back(r);
        return out;
    }
    std::size_t action_gen_requests() { return requests_to_path(kActionGen).size(); }
    std::string task_id_column(const std::string& key) {
        return test::query_text(home.data_dir() / "tovalin.sqlite3",
                                "SELECT ifnull(task_id, 'NULL') FROM pet_action WHERE pet_id = '" + std::string(kPet) +
                                    "' AND action_key = '" + key + "'");
    }
};

bool is_ffmpeg(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    return std::getline(comm, name) && name == "ffmpeg";
}

// The ffmpeg processes whose parent is `parent`.
std::vector<pid_t> ffmpeg_children(pid_t parent) {
    std::vector<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        pid_t pid = static_cast<pid_t>(std::stol(name));
        if (ppid == parent && is_ffmpeg(pid)) out.push_back(pid);
    }
    return out;
}

// Teaches `key`; `force_new` asks for a new clip where one is installed already.
Json teach(testing::WebDriverSession& s, const std::string& key, bool force_new = false) {
    return s.script_async(
        "const done = arguments[arguments.length - 1];"
        "window.__TOVALIN_IPC__.invoke('teach_action', {petId: arguments[0], actionKey: arguments[1],"
        "  forceNew: arguments[2]}).then((v) => done({ok: v}), (e) => done({error: e}));",
        Json::array({kPet, key, force_new}));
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

    // The first poll of the new run waits at the service until the page listens, and fails; the
    // next pass polls the completed task.
    auto held = standin::Reply::json(500, "{}");
    held.hold = true;
    rig.server.queue("POST", "/api/desktop/task-poll", held);
    ASSERT_TRUE(rig.start_signed_in(app));
    auto& s = app.session();
    ASSERT_TRUE(rig.server.wait_for_held(1, 30s));
    auto polls = rig.requests_to_path("/api/desktop/task-poll");
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls.back().body, R"({"taskIds":[")" + task + R"("]})");
    rig.server.release_held();
    ASSERT_TRUE(
        s.until("(window.__heard || []).some((p) => p.actionKey === 'tease' && p.phase === 'process_queued')", 60s))
        << s.script("return window.__heard;").dump() << testing::read_text(rig.debug_file);
    auto handed =
        s.script("return window.__heard.find((p) => p.actionKey === 'tease' && p.phase === 'process_queued');");
    EXPECT_EQ(handed["taskId"], task) << handed.dump();
    EXPECT_EQ(handed["source"], "cloud") << handed.dump();
    EXPECT_GE(handed["percent"].get<int>(), 80) << handed.dump();
    // Taken up, not taught again: one generation request over both runs.
    EXPECT_EQ(rig.action_gen_requests(), 1u);
    std::string err = testing::read_text(rig.debug_file).substr(first_run_log);
    EXPECT_EQ(err.find(rig.token), std::string::npos);
    app.driver->end_session();
    app.process->terminate();
    EXPECT_TRUE(app.process->wait(20s));
}

TEST(TeachActionRealApp, ABlueScreenVideoEndsReadyAndUploadedOnceAndAQuitEndsTheKeying) {
    if (!std::filesystem::exists(testing::kWebKitDriver)) GTEST_SKIP() << "webkit2gtk-driver is not installed";
    TeachInTheRealApp rig;
    if (::testing::Test::HasFailure()) return;
    // The finished task's video on a content server with the test CA, which the program trusts.
    auto https_media = rig.start_https_media();
    standin::StandIn& media = *https_media;
    auto clip = standin::small_blue_screen_mp4();
    ASSERT_TRUE(clip) << clip.error();
    rig.actions->set_media(media, "", *clip);
    rig.actions->script_next_task({{"running", "completed"}, standin::TaskScript::Media::video});

    int inspector = testing::free_tcp_port();
    auto app = rig.start(inspector, {rig.ca_env()});
    AttachedDriver driver(testing::kWebKitDriver, inspector);
    ASSERT_TRUE(driver.open_session());
    auto& s = driver.session();
    ASSERT_TRUE(ready_to_teach(s)) << testing::read_text(rig.debug_file);
    auto reply = teach(s, "tease");
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    ASSERT_TRUE(
        s.until("(window.__heard || []).some((p) => p.actionKey === 'tease' &&"
                " (p.phase === 'ready' || p.phase === 'failed'))",
                180s))
        << s.script("return window.__heard;").dump() << testing::read_text(rig.debug_file);
    auto last = s.script("return window.__heard.filter((p) => p.actionKey === 'tease').at(-1);");
    ASSERT_EQ(last["phase"], "ready") << last.dump();

    // Listed as a playable clip.
    auto clips = s.script_async(
        "const done = arguments[arguments.length - 1];"
        "window.__TOVALIN_IPC__.invoke('list_local_action_clips', {petId: arguments[0]}).then(done, done);",
        Json::array({kPet}));
    bool listed = false;
    for (const auto& c : clips) listed = listed || c.value("clipKey", "") == "tease";
    EXPECT_TRUE(listed) << clips.dump();

    // One upload: prepare, PUT, finalize, in that order.
    auto steps = [&] {
        std::vector<std::string> out;
        for (const auto& r : rig.server.requests()) {
            if (r.path == "/api/desktop/action-zip") {
                auto body = parse_json_strict(r.body);
                out.push_back(body && body->is_object() ? body->value("step", "?") : "?");
            } else if (r.method == "PUT") {
                out.push_back("PUT");
            }
        }
        return out;
    };
    // The upload runs on after Ready: wait until its three requests came (or a bound passed).
    for (auto until = std::chrono::steady_clock::now() + 60s;
         steps().size() < 3 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(steps(), (std::vector<std::string>{"prepare", "PUT", "finalize"}));
    EXPECT_EQ(
        test::query_text(rig.home.data_dir() / "tovalin.sqlite3",
                         "SELECT ifnull(task_id, 'NULL') || '|' || playable_path FROM pet_action WHERE pet_id = '" +
                             std::string(kPet) + "' AND action_key = 'tease'"),
        "NULL|" + (rig.home.data_dir() / "pets" / kPet / "tease" / "manifest.json").string());

    // A quit while ffmpeg keys the next action's 5 s 1080 x 1920 clip ends the tools too.
    auto big = standin::portrait_blue_screen_mp4();
    ASSERT_TRUE(big) << big.error();
    rig.actions->set_media(media, "", *big);
    rig.actions->script_next_task({{"completed"}, standin::TaskScript::Media::video});
    s.script_async(
        "const done = arguments[arguments.length - 1];"
        "window.__TOVALIN_IPC__.listen('local-clip-progress', (e) => (window.__stages = window.__stages || []).push(e.payload))"
        "  .then(() => done(true));");
    reply = teach(s, "lick_paw");
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    ASSERT_TRUE(
        s.until("(window.__stages || []).some((p) => p.clipKey === 'lick_paw' && p.stage === 'encoding')", 120s))
        << s.script("return window.__stages;").dump();
    auto tools = ffmpeg_children(app->pid());
    ASSERT_FALSE(tools.empty());
    driver.end_session();
    app->terminate();  // the quit request the tray's item makes
    EXPECT_TRUE(app->wait(20s));
    for (pid_t tool : tools) EXPECT_TRUE(testing::eventually([&] { return !is_ffmpeg(tool); }, 10s)) << tool;
}

// Every file of a clip directory by name, with its bytes' digest.
std::map<std::string, std::string> clip_digests(const std::filesystem::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        out[entry.path().filename().string()] = hex_lower_sha256(testing::read_text(entry.path()));
    return out;
}

// The names in a pet directory that only unfinished work leaves.
std::vector<std::string> work_leftovers(const std::filesystem::path& pet_dir) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(pet_dir)) {
        auto name = entry.path().filename().string();
        for (const char* prefix : {".webp-", ".zip-", ".extract-", ".previous-"})
            if (name.starts_with(prefix)) out.push_back(name);
    }
    return out;
}

TEST(TeachActionRealApp, AProgramKilledWhileKeyingKeepsTheEarlierClipAndEndsReadyFromTheCachedSource) {
    if (!std::filesystem::exists(testing::kWebKitDriver)) GTEST_SKIP() << "webkit2gtk-driver is not installed";
    TeachInTheRealApp rig;
    if (::testing::Test::HasFailure()) return;
    auto https_media = rig.start_https_media();
    standin::StandIn& media = *https_media;
    auto small = standin::small_blue_screen_mp4();
    ASSERT_TRUE(small) << small.error();
    auto big = standin::portrait_blue_screen_mp4();
    ASSERT_TRUE(big) << big.error();
    const std::vector<std::string> env = {rig.ca_env()};
    const auto db = rig.home.data_dir() / "tovalin.sqlite3";
    const auto pet_dir = rig.home.data_dir() / "pets" / kPet;
    const std::string playable_query = "SELECT ifnull(playable_path, 'NULL') FROM pet_action WHERE pet_id = '" +
                                       std::string(kPet) + "' AND action_key = 'tease'";
    auto heard_settled = [](testing::WebDriverSession& s) {
        return s.until(
            "(window.__heard || []).some((p) => p.actionKey === 'tease' && (p.phase === 'ready' || p.phase === "
            "'failed'))",
            180s);
    };

    // The earlier clip: taught once from the small video.
    rig.actions->set_media(media, "", *small);
    rig.actions->script_next_task({{"completed"}, standin::TaskScript::Media::video});
    RunningApp app;
    ASSERT_TRUE(rig.start_signed_in(app, env));
    std::vector<pid_t> tools;
    {
        auto& s = app.session();
        ASSERT_TRUE(teach(s, "tease").contains("ok"));
        ASSERT_TRUE(heard_settled(s)) << s.script("return window.__heard;").dump()
                                      << testing::read_text(rig.debug_file);
        auto last = s.script("return window.__heard.filter((p) => p.actionKey === 'tease').at(-1);");
        ASSERT_EQ(last["phase"], "ready") << last.dump();
    }
    const auto earlier = clip_digests(pet_dir / "tease");
    ASSERT_TRUE(earlier.contains("manifest.json"));
    const std::string earlier_playable = test::query_text(db, playable_query);
    ASSERT_EQ(earlier_playable, (pet_dir / "tease" / "manifest.json").string());

    // Taught anew from the 5 s 1080 x 1920 video; killed while ffmpeg encodes its frames.
    rig.actions->set_media(media, "", *big);
    rig.actions->script_next_task({{"completed"}, standin::TaskScript::Media::video});
    {
        auto& s = app.session();
        s.script_async(
            "const done = arguments[arguments.length - 1]; window.__heard = [];"
            "window.__TOVALIN_IPC__.listen('local-clip-progress', (e) => (window.__stages = window.__stages || []).push(e.payload))"
            "  .then(() => done(true));");
        ASSERT_TRUE(teach(s, "tease", true).contains("ok"));
        ASSERT_TRUE(
            s.until("(window.__stages || []).some((p) => p.clipKey === 'tease' && p.stage === 'encoding')", 120s))
            << s.script("return window.__stages;").dump();
        tools = ffmpeg_children(app.process->pid());
        ASSERT_FALSE(tools.empty());
        app.driver->end_session();
        app.driver.reset();
    }
    ASSERT_EQ(rig.actions->tasks().size(), 2u);
    const std::string task = rig.actions->tasks().back().id;
    ::kill(app.process->pid(), SIGKILL);
    ASSERT_TRUE(app.process->wait(20s));
    // The tools die with the program.
    for (pid_t tool : tools) EXPECT_TRUE(testing::eventually([&] { return !is_ffmpeg(tool); }, 20s)) << tool;
    const std::size_t media_requests = media.requests().size();
    const auto cache = pet_dir / ".sources" / "tease" / ("task-" + hex_lower_sha256(task) + ".mp4");
    ASSERT_TRUE(std::filesystem::exists(cache)) << cache;
    EXPECT_EQ(testing::read_text(cache), *big);
    EXPECT_EQ(rig.task_id_column("tease"), task);

    // The restart's first poll is held: the program has started and not yet taken the task up.
    auto held = standin::Reply::json(500, "{}");
    held.hold = true;
    rig.server.queue("POST", "/api/desktop/task-poll", held);
    ASSERT_TRUE(rig.start_signed_in(app, env));
    auto& s = app.session();
    ASSERT_TRUE(rig.server.wait_for_held(1, 30s));
    EXPECT_EQ(work_leftovers(pet_dir), std::vector<std::string>{});
    EXPECT_EQ(clip_digests(pet_dir / "tease"), earlier);
    EXPECT_EQ(test::query_text(db, playable_query), earlier_playable);
    EXPECT_TRUE(std::filesystem::exists(cache));
    EXPECT_EQ(test::query_text(db, "PRAGMA integrity_check"), "ok");

    // Taken up again, the task ends ready from the cached source: no media request.
    rig.server.release_held();
    ASSERT_TRUE(heard_settled(s)) << s.script("return window.__heard;").dump() << testing::read_text(rig.debug_file);
    auto last = s.script("return window.__heard.filter((p) => p.actionKey === 'tease').at(-1);");
    ASSERT_EQ(last["phase"], "ready") << last.dump();
    EXPECT_EQ(media.requests().size(), media_requests);
    EXPECT_EQ(test::query_text(db,
                               "SELECT ifnull(task_id, 'NULL') || '|' || playable_path FROM pet_action WHERE "
                               "pet_id = '" +
                                   std::string(kPet) + "' AND action_key = 'tease'"),
              "NULL|" + earlier_playable);
    EXPECT_NE(clip_digests(pet_dir / "tease"), earlier);
    EXPECT_EQ(work_leftovers(pet_dir), std::vector<std::string>{});
    app.driver->end_session();
    app.process->terminate();
    EXPECT_TRUE(app.process->wait(20s));
}

}  // namespace
}  // namespace tovalin
