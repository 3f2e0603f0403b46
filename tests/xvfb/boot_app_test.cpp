// The boot in the real program and in the real shell: the boot lines in order, the update cache
// emptied, and the start-up snapshot as the pages get it, against the stand-in's account
// service on loopback with a saved sign-in in an in-memory keychain.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "auth/session.hpp"
#include "core/fs.hpp"
#include "pet_library/library_state.hpp"
#include "pet_library/pet_list.hpp"
#include "platform/memory/memory_secret_store.hpp"
#include "program/config.hpp"
#include "program/startup_snapshot.hpp"
#include "standin/account_service.hpp"
#include "standin/standin.hpp"
#include "support/boot_lines.hpp"
#include "support/gtk_shell_run.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"
#include "web_api/service_origins.hpp"

using namespace tovalin;
using namespace tovalin::testing;
using namespace std::chrono_literals;

namespace {

// A log line such as "1234 [boot] boot pipeline ready" becomes ms 1234 and the text after the
// first space.
struct LogLine {
    long long ms = 0;
    std::string text;
};

// The log's lines with their time stamps, each once (a trace line is written twice in a row).
std::vector<LogLine> log_lines(const TempHome& home) {
    std::istringstream in(read_text(home.log_file()));
    std::vector<LogLine> out;
    std::string line;
    while (std::getline(in, line)) {
        auto space = line.find(' ');
        // A line without a space has no stamp to split off and is dropped. One with a space must
        // begin with a number, since std::stoll throws otherwise.
        if (space == std::string::npos) continue;
        LogLine entry{std::stoll(line.substr(0, space)), line.substr(space + 1)};
        // Only the text is compared, so a second copy with a later stamp still goes and the first
        // stamp stays. The same text coming back after a different line is kept.
        if (!out.empty() && out.back().text == entry.text) continue;
        out.push_back(std::move(entry));
    }
    return out;
}

// Cuts the 7 characters of "[boot] ", so "[boot] boot pipeline ready" gives "boot pipeline ready";
// the order of the log is kept.
std::vector<std::string> boot_texts(const std::vector<LogLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.text.starts_with("[boot] ")) out.push_back(l.text.substr(7));
    return out;
}

// Gives the stamp of the first line that begins with the prefix, whatever follows it, and -1 when
// there is none. Callers check for at least 0 before they subtract.
long long stamp_of(const std::vector<LogLine>& lines, std::string_view prefix) {
    for (const auto& l : lines)
        if (l.text.starts_with(prefix)) return l.ms;
    return -1;
}

// A saved sign-in, the stand-in's origins, and the cached free pack of an earlier refresh.
struct BootRig {
    // Members are destroyed in reverse order: the account service goes before the server it was
    // built on, and the home directory goes last.
    TempHome home;
    standin::StandIn server;
    std::unique_ptr<standin::AccountService> accounts;
    // Not owned. It is null until the set-up hook in run() fills it, and it dangles once the
    // application is gone.
    platform::MemorySecretStore* keychain = nullptr;
    // Set it before run(); left empty, the keychain starts without a sign-in.
    std::optional<std::string> token;
    // The account session's own limit on a check (its default is the stage's 10 s).
    std::optional<std::chrono::milliseconds> verification_limit;

    // A server that fails to start is recorded with ADD_FAILURE because the fatal ASSERT macros
    // cannot be used in a constructor; construction goes on after it.
    BootRig() {
        if (auto started = server.start(); !started) ADD_FAILURE() << started.error();
        accounts = std::make_unique<standin::AccountService>(server, standin::sample_account());
        PetListEntry cat;
        cat.id = "6f1c2b9e-0d3a-4e5f-8a71-2c4d5e6f7a01";
        cat.display_name = "Miso";
        cat.species = "cat";
        cat.created_at_ms = 1767225600000;
        std::vector<PetListEntry> list{cat};
        tag_public_pet_list_entries(list, PublicPetPack::free);
        // The cache is written here, before run() starts the application, so the boot finds a pet
        // list without asking the network.
        std::filesystem::create_directories(home.data_dir());
        EXPECT_TRUE(write_file_atomic(home.data_dir() / "public-pets-cache.json", pet_list_cache_text(list)));
    }

    // Gives the shell's exit code. The last lambda puts the test's services into the application
    // before the checks use them. A failed ASSERT inside `checks` returns from `checks` only, so
    // the wait for the page's start-up still follows, and so do the expectations after run().
    int run(const std::function<void(platform::GtkShell&, App&, ShellRun&)>& checks) {
        auto context = make_application_context();
        return run_in_gtk_shell(
            context,
            [&](platform::GtkShell& shell, App& app) {
                ShellRun run{shell};
                checks(shell, app, run);
                // The control panel's own start-up calls commands once "startup-ready" arrives:
                // let it finish before the application goes.
                EXPECT_TRUE(run.pump_until([&] { return log_has(home, "interface-startup-complete"); }, 30'000));
            },
            {}, true,
            [&](App& app) {
                // The origins are read from the server when the hook runs, so a test may stop the
                // server or queue replies on it beforehand.
                app.manage(std::make_unique<ServiceOrigins>(
                    ServiceOrigins{server.origin(), server.origin(), server.url("/download/desktop/latest.json")}));
                auto store = std::make_unique<platform::MemorySecretStore>();
                // The raw pointer must be taken before the move below, which leaves `store` empty.
                keychain = store.get();
                if (token) store->set(bearer_token_entry(), *token);
                app.manage<platform::SecretStore>(std::move(store));
                // The controller is replaced only when a test asks for its own limit; otherwise
                // the application keeps the one it makes itself.
                if (verification_limit) {
                    AuthTimings timings;
                    timings.verification_limit = *verification_limit;
                    manage_auth_controller(app, std::make_unique<AuthController>(timings));
                }
            });
    }
    // The keychain lives with the application: read it inside the checks.
    std::optional<std::string> saved() const { return keychain->get(bearer_token_entry()); }
    // Filters by path alone, over what the server has recorded up to the moment of the call.
    std::vector<standin::RecordedRequest> session_checks() const {
        std::vector<standin::RecordedRequest> out;
        for (auto& r : server.requests())
            if (r.path == "/api/auth/get-session") out.push_back(r);
        return out;
    }
};

// Empty until the boot has stored its snapshot, so tests can poll on it. It gives JSON so that the
// result can be compared with what a page received.
std::optional<Json> stored_snapshot(App& app) {
    auto stored = startup_state(app).stored();
    if (!stored) return std::nullopt;
    return write_startup_snapshot_json(*stored);
}

}  // namespace

TEST(BootRealApp, BootLinesInOrderAndTheUpdateCacheEmptied) {
    TempHome home;
    auto updates = home.cache_dir() / "updates";
    std::filesystem::create_directories(updates);
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the program starts.
    std::ofstream(updates / "tovalin-2.3.4.tar.gz") << "left from an earlier run";

    ChildProcess app({tovalin_exe()});
    ASSERT_TRUE(eventually([&] { return log_has(home, "[boot] boot pipeline ready"); }, 30s))
        << read_text(home.log_file());
    auto lines = log_lines(home);
    // Compares the whole list, so a missing, extra or repeated boot line fails as well as one out
    // of order.
    EXPECT_EQ(boot_texts(lines), kFirstStartBootLines);
    // The directory itself has to stay; only what lay in it is cleared.
    EXPECT_TRUE(std::filesystem::is_directory(updates));
    EXPECT_FALSE(std::filesystem::exists(updates / "tovalin-2.3.4.tar.gz"));

    auto start = stamp_of(lines, "[native] process-start");
    auto presented = stamp_of(lines, "[boot] present_main_ui");
    ASSERT_GE(start, 0);
    // This also catches a missing line: its stamp of -1 is below any start that passed the check
    // above.
    ASSERT_GE(presented, start);
    std::printf("figure: process start to present_main_ui %lld ms\n", presented - start);
    RecordProperty("process_start_to_present_ms", std::to_string(presented - start));
    app.terminate();
    EXPECT_TRUE(app.wait(20s));
}

// The 401 is held on the server until the page listens. Three copies of the snapshot are then
// compared as text: the announced payload, the command's reply and the one in the application's
// state.
TEST(BootInShell, TheAnnouncedSnapshotIsTheOneThePagesReadAndA401SignsOut) {
    BootRig rig;
    rig.token = "token-the-service-forgot";
    standin::Reply held = standin::Reply::json(401, "{}");
    held.hold = true;
    rig.server.queue("GET", "/api/auth/get-session", held);
    std::string announced, read;
    std::optional<Json> stored;
    // The starting value differs from both a kept token and an empty keychain, so if the checks
    // end early the last expectation fails instead of passing on an unread value.
    std::optional<std::string> saved = "unread";
    int code = rig.run([&](platform::GtkShell&, App& app, ShellRun& run) {
        // The boot waits for the held answer, so the page listens before the announcement.
        ASSERT_TRUE(run.wait_for("control-panel", "return !!window.__TOVALIN_IPC__;"));
        // The payload is kept as JSON text, as is the command's reply further down, so the two
        // compare as plain strings, key order included.
        auto listening = run.call("control-panel",
                                  "await window.__TOVALIN_IPC__.listen('startup-ready', (e) => {"
                                  "  window.__startupReady = JSON.stringify(e.payload); });"
                                  "return true;");
        ASSERT_TRUE(listening) << listening.error();
        // Makes sure the session check has arrived and is being held before the release below.
        ASSERT_TRUE(rig.server.wait_for_held(1, 20s));
        rig.server.release_held();
        ASSERT_TRUE(run.wait_for("control-panel", "return typeof window.__startupReady === 'string';"));
        announced = run.call("control-panel", "return window.__startupReady;").value().get<std::string>();
        read = run.call("control-panel",
                        "return JSON.stringify(await window.__TOVALIN_IPC__.invoke('get_pet_library_snapshot', {}));")
                   .value()
                   .get<std::string>();
        stored = stored_snapshot(app);
        saved = rig.saved();
    });
    EXPECT_EQ(code, 7);
    EXPECT_EQ(announced, read);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->dump(), announced);
    auto snapshot = Json::parse(announced);
    EXPECT_EQ(snapshot["ready"], true);
    EXPECT_EQ(snapshot["sessionStatus"], "signedOut");
    // The task counts as ok although the answer was 401: the service did answer, and the sign-out
    // shows in sessionStatus.
    EXPECT_EQ(snapshot["networkTasks"].dump(), R"([{"id":"session","ok":true}])");
    // The one pet is the entry the rig wrote to the cache file.
    ASSERT_EQ(snapshot["pets"].size(), 1u);
    EXPECT_EQ(snapshot["pets"][0]["name"], "Miso");
    EXPECT_EQ(saved, std::nullopt) << "the keychain item is gone";
}

TEST(BootInShell, AnUnreachableServiceLeavesTheSessionPendingWithItsToken) {
    BootRig rig;
    rig.token = "token-kept-offline";
    // The rig's constructor started the server; stopping it before run() leaves the boot with an
    // origin where nothing answers.
    rig.server.stop();
    std::optional<Json> stored;
    std::optional<std::string> saved;
    int code = rig.run([&](platform::GtkShell&, App& app, ShellRun& run) {
        // The predicate assigns `stored` on each pass, so the snapshot that ends the wait is still
        // there after the application has gone.
        ASSERT_TRUE(run.pump_until([&] { return (stored = stored_snapshot(app)).has_value(); }, 30'000));
        saved = rig.saved();
    });
    EXPECT_EQ(code, 7);
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["sessionStatus"], "offlinePending");
    // Here too the task is ok: true. Only sessionStatus tells an unreachable service from a
    // refused token, and the token stays in the keychain.
    EXPECT_EQ((*stored)["networkTasks"].dump(), R"([{"id":"session","ok":true}])");
    EXPECT_EQ(saved, "token-kept-offline");
}

TEST(BootInShell, WithoutATokenNothingIsSent) {
    BootRig rig;
    std::optional<Json> stored;
    std::size_t requests_during_boot = 0;
    int code = rig.run([&](platform::GtkShell&, App& app, ShellRun& run) {
        ASSERT_TRUE(run.pump_until([&] { return (stored = stored_snapshot(app)).has_value(); }, 30'000));
        // Counted as soon as the snapshot exists, because the pages go on running until run()
        // returns and may send requests of their own.
        requests_during_boot = rig.server.requests().size();
    });
    EXPECT_EQ(code, 7);
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["sessionStatus"], "signedOut");
    // Without a token there is no "session" entry at all, not one marked as done.
    EXPECT_EQ((*stored)["networkTasks"], Json::array());
    // The boot sends nothing; what the pages ask afterwards is theirs, and never a session check.
    EXPECT_EQ(requests_during_boot, 0u);
    EXPECT_TRUE(rig.session_checks().empty());
}

TEST(BootInShell, AHeldAnswerEndsAtTheBoundAndThePanelIsStillPresented) {
    BootRig rig;
    rig.token = rig.accounts->issue_token();
    // Only the stage's bounds can end the wait: the session's own limit lies beyond them.
    rig.verification_limit = 60s;
    standin::Reply held = standin::Reply::json(200, "{}");
    held.hold = true;
    rig.server.queue("GET", "/api/auth/get-session", held);
    std::optional<Json> stored;
    std::optional<std::string> saved;
    bool panel_visible = false;
    int code = rig.run([&](platform::GtkShell&, App& app, ShellRun& run) {
        // The 30 s leave room for the 10 s bounds; the answer is still held when the snapshot
        // appears.
        ASSERT_TRUE(run.pump_until([&] { return (stored = stored_snapshot(app)).has_value(); }, 30'000));
        // A visibility query that fails counts as not visible.
        panel_visible = app.windows().is_visible("control-panel").value_or(false);
        // Read before the release, so the late answer cannot have changed what is seen here.
        saved = rig.saved();
        rig.server.release_held();
    });
    EXPECT_EQ(code, 7);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(panel_visible);
    EXPECT_EQ((*stored)["ready"], true);
    // Both bounds are 10 s: the wall clock, armed first, usually ends the stage; when the wake-up
    // comes after both, the task's own limit wins the tie.
    auto tasks = (*stored)["networkTasks"].dump();
    // The branches also differ in petListError: the wall clock sets it, while the session task's
    // own timeout leaves it null.
    if (tasks.find("startup-wall-clock") != std::string::npos) {
        EXPECT_EQ(
            tasks,
            R"([{"id":"startup-wall-clock","ok":false,"timedOut":true,"error":"startup wall clock exceeded 10s"}])");
        EXPECT_EQ((*stored)["petListError"], "startup wall clock exceeded");
        EXPECT_TRUE(log_has(rig.home, "[boot] run_startup_network wall clock exceeded 10s"));
    } else {
        EXPECT_EQ(tasks, R"([{"id":"session","ok":false,"timedOut":true,"error":"timed out after 10s"}])");
        EXPECT_EQ((*stored)["petListError"], nullptr);
    }
    EXPECT_EQ((*stored)["sessionStatus"], "offlinePending");
    // Running out of time is no refusal, so the issued token must still be saved.
    EXPECT_EQ(saved, rig.token);
    auto lines = log_lines(rig.home);
    auto begin = stamp_of(lines, "[boot] boot startup network begin");
    auto end = stamp_of(lines, "[boot] boot startup network finished");
    ASSERT_GE(begin, 0);
    ASSERT_GE(end, begin);
    // The duration is only printed and recorded; no limit is asserted on it.
    std::printf("figure: network stage with a held answer %lld ms\n", end - begin);
    RecordProperty("held_network_stage_ms", std::to_string(end - begin));
}
