// Update checks and installs against the stand-in's feed over HTTPS: the outcomes of a check,
// one feed request for two checks, the sticky gate, and the install into a copied executable
// on a real database with signed, tampered and mismatched packages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "database/database.hpp"
#include "database/startup.hpp"
#include "local_clips/media_jobs.hpp"
#include "preferences/preferences.hpp"
#include "program/bridge/dispatcher.hpp"
#include "standin/standin.hpp"
#include "support/app_harness.hpp"
#include "support/fakes.hpp"
#include "support/net_env.hpp"
#include "support/process.hpp"
#include "support/update_feed.hpp"
#include "updates/commands.hpp"
#include "updates/feed.hpp"
#include "updates/install.hpp"
#include "updates/minisign.hpp"
#include "updates/setup.hpp"
#include "window/hooks.hpp"

namespace tovalin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using standin::Reply;
using standin::StandIn;

// Streams the whole file without translating bytes, so package contents can be compared exactly. A
// path that cannot be opened gives an empty string, so a missing file looks the same as an empty
// one here.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces the file's contents. The stream is a temporary that closes at the end of the statement,
// so the bytes are on disk before the next line reads, signs or serves them. A failed write is not
// reported.
void write_all(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Returns the raw wait status from std::system, not the exit code: callers need WIFEXITED and
// WEXITSTATUS to read it.
int run(const std::string& command) {
    return std::system(command.c_str());
}

// Loopback requests go without any proxy, so the harness's own home is all the set-up needs.
class UpdateNetTest : public ::testing::Test {
protected:
    // The order matters: the server is built from the CA's certificate and key, and the feed from
    // the application, the server and the CA. The ASSERTs end the set-up at the first failure, and
    // the test body is then skipped.
    void SetUp() override {
        fs::create_directories(h.home.root() / "work");
        ca = test::make_test_ca(h.home.root() / "work");
        server = std::make_unique<StandIn>(standin::TlsFiles{ca.server_cert.string(), ca.server_key.string()});
        ASSERT_TRUE(server->start());
        fs::create_directories(h.home.data_dir());
        // A real database, so that an install has something to close and load_preferences_snapshot
        // can tell open from closed.
        auto db = setup_database(h.app, h.home.data_dir());
        ASSERT_TRUE(db) << db.error();
        feed = std::make_unique<testing::UpdateFeed>(h.app, *server, ca.ca_cert, h.home.root() / "work");
        h.create_windows();
        feed_dir = feed->feed_dir;
        bin_dir = feed->bin_dir;
        executable = feed->executable;
        original = feed->original;
        // The media hold is the application's own gate, as assembled.
        gate = &media_job_gate(h.app);
        // Takes the place of the real restart. It records what a new process would meet and then
        // reports failure, so the test process lives on and the path that undoes an install runs
        // too. Every install that gets this far therefore ends in "exec failed: test".
        feed->program->on_restart = [this](const fs::path& exe) -> Status {
            blocked_at_restart = gate->blocked.load();
            active_at_restart = active_media_jobs(*gate);
            // This is the fixture's member, a test's own hook, not the program's hook being set
            // here. It is empty unless a test sets it, and calling an empty std::function would
            // throw. It runs after the gate was sampled and before the database is tried.
            if (on_restart) on_restart();
            // What the restart would find: the database closed and the new version in place.
            auto prefs = load_preferences_snapshot(h.app);
            // Holds "open" if the preferences could be read, otherwise the error text, which a
            // test compares with "database is closed".
            seen_while_installing = prefs ? std::string("open") : prefs.error();
            // Both files are read now because the failure returned below makes the installer put
            // the old executable back, after which neither state can be seen.
            installed_content = read_all(exe);
            old_content = read_all(exe.string() + ".old");
            return fail("exec failed: test");
        };
    }

    void TearDown() override { server->stop(); }

    // Returns the signature to hand to write_feed. The key argument picks the signing key by name,
    // and a test passes "other" to get a signature the application must refuse.
    std::string make_package(const std::string& name, const std::string& reports, const std::string& key = "key") {
        return feed->make_package(name, reports, key);
    }
    // The extra text goes in as raw JSON members, so it carries its own trailing comma, as in
    // "minimumSupportedVersion":"2.3.6", and an empty string adds nothing. The chunked member is
    // read at the time of the call, so a test sets it first.
    void write_feed(const std::string& version, const std::string& package, const std::string& signature,
                    const std::string& extra = "") {
        feed->write_feed(version, package, signature, extra, chunked);
    }

    // Statuses in the order they were sent, repeats included, since the last clear_events. A
    // download may therefore show up as several "downloading" entries in a row.
    std::vector<std::string> statuses() const {
        std::vector<std::string> out;
        for (const auto& e : h.shell.events())
            if (e.name == "app-update-state") out.push_back(e.payload["status"].get<std::string>());
        return out;
    }
    // Counts exact path matches over the server's whole record. The number keeps growing during a
    // test, so callers compare with an earlier count or expect a running total.
    std::size_t requests_for(std::string_view path) const {
        std::size_t n = 0;
        for (const auto& r : server->requests()) n += r.path == path;
        return n;
    }
    int panel_raises() {
        auto* w = h.shell.window_system.find("control-panel");
        return w ? w->raise_count + (w->focused ? 0 : 0) : -1;
    }
    // Directory order is unspecified, so comparing with a vector is only sound for a single entry.
    // That is how the tests use it: just the executable may remain, with no ".old" or
    // half-installed file beside it.
    std::vector<fs::path> bin_entries() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(bin_dir)) out.push_back(e.path().filename());
        return out;
    }

    // Declared first and so destroyed last: the feed and the server below are torn down while the
    // application still exists.
    testing::AppHarness h;
    fs::path feed_dir, bin_dir, executable;
    std::string original;
    test::TestCa ca;
    std::unique_ptr<StandIn> server;
    std::unique_ptr<testing::UpdateFeed> feed;
    bool chunked = false;
    // Not owned: it points at the gate inside h.app, set in SetUp.
    MediaJobGate* gate = nullptr;
    bool blocked_at_restart = false;
    std::uint64_t active_at_restart = 0;
    std::function<void()> on_restart;
    // Filled only by the restart hook. An empty installed_content is how the failure tests know
    // that no install reached the restart.
    std::string seen_while_installing, installed_content, old_content;
};

// Offers of 2.3.5 count as nothing newer and 2.3.6 as an update. A minimum of 2.3.6 makes the
// update required whether or not one is offered, while 2.3.5-beta.1 does not, since a pre-release
// sorts below its release. The spaces around " 2.3.6 " must be tolerated, but "2.3" is refused for
// lacking a third number.
TEST_F(UpdateNetTest, CheckOutcomes) {
    struct Case {
        const char* name;
        std::optional<Reply> feed;  // none: the standard feed from files
        std::string extra;          // more feed members
        std::string offered;
        bool interactive;
        // Separate from the status: with nothing newer and a minimum above, the check itself
        // succeeds and replies with a state whose status is "error".
        bool reply_ok;
        std::string status;
        std::string error;  // the reply's error or the state's error
        bool required;
    } cases[] = {
        {"offer, no minimum", {}, "", "2.3.6", true, true, "available", "", false},
        {"offer, minimum above",
         {},
         R"("minimumSupportedVersion":" 2.3.6 ",)",
         "2.3.6",
         false,
         true,
         "available",
         "",
         true},
        {"nothing newer, minimum above",
         {},
         R"("minimumSupportedVersion":"2.3.6",)",
         "2.3.5",
         true,
         true,
         "error",
         std::string(kUnsupportedVersionText),
         true},
        {"nothing newer",
         {},
         R"("minimumSupportedVersion":"2.3.5-beta.1",)",
         "2.3.5",
         false,
         true,
         "upToDate",
         "",
         false},
        {"minimum not a version",
         {},
         R"("minimumSupportedVersion":"2.3",)",
         "2.3.6",
         true,
         false,
         "error",
         "Invalid semver '2.3': ",
         false},
        {"500, interactive", Reply::json(500, "{}"), "", "", true, false, "error",
         "Update feed request failed with status: 500 Internal Server Error", false},
        {"500, quiet", Reply::json(500, "{}"), "", "", false, false, "idle",
         "Update feed request failed with status: 500 Internal Server Error", false},
        {"redirect, quiet", Reply::redirect(302, "https://127.0.0.1:1/x"), "", "", false, false, "idle",
         "Update feed request failed with status: 302 Found", false},
        {"not JSON, interactive", Reply{200, {}, "<html>", "text/html"}, "", "", true, false, "error",
         "Invalid update feed: ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new application for each case, because a required update stays set once seen and would
        // carry over into the next row.
        testing::AppHarness fresh;
        auto config = update_config(h.app);
        // The fixture's configuration points at the local server, and the new application needs it
        // before setup_updates runs.
        fresh.app.manage(std::make_unique<UpdateConfig>(config));
        setup_updates(fresh.app);
        register_commands(fresh.app, declare_updates_commands);
        fresh.create_windows();
        // Hidden first, so that a visible panel at the end can only come from a required update.
        ASSERT_TRUE(fresh.shell.window_system.hide("control-panel"));
        if (c.feed) {
            server->queue("GET", "/download/desktop/latest.json", *c.feed);
        } else {
            // No package called p.bin is written: a check reads only the feed.
            write_feed(c.offered, "p.bin", "c2ln", c.extra);
        }
        auto reply = fresh.call(c.interactive ? "check_app_update" : "check_app_update_background");
        ASSERT_EQ(reply.ok, c.reply_ok) << reply.value.dump();
        auto state = app_update_state_json(app_update_state_snapshot(fresh.app));
        EXPECT_EQ(state["status"], c.status);
        // A successful reply is the state itself. A failed one is a bare error string, and the
        // state then depends on the command: the interactive check keeps the error, while the
        // quiet one goes back to "idle" with a null error.
        if (c.reply_ok) {
            EXPECT_EQ(reply.value, state);
            if (!c.error.empty()) {
                EXPECT_EQ(state["error"], c.error);
            }
        } else {
            // Only the start is compared, since some messages go on with detail after the expected
            // prefix.
            EXPECT_TRUE(reply.value.get<std::string>().starts_with(c.error)) << reply.value.dump();
            if (c.status == "error") {
                EXPECT_TRUE(state["error"].get<std::string>().starts_with(c.error));
            } else {
                EXPECT_TRUE(state["error"].is_null());
            }
        }
        EXPECT_EQ(state["updateRequired"], c.required);
        EXPECT_EQ(update_required(fresh.app), c.required);
        if (c.status == "available") {
            EXPECT_EQ(state["version"], c.offered);
            EXPECT_EQ(state["releaseNotes"], "Fixes");
            EXPECT_EQ(state["publishedAt"], "2025-01-15 9:30:00.0 +00:00:00");
        }
        // A required update brings the control panel forward once.
        fresh.shell.drain(0);
        auto* panel = fresh.shell.window_system.find("control-panel");
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->visible, c.required);
        auto events = fresh.shell.events();
        ASSERT_FALSE(events.empty());
        // Even a quiet check that ends in "idle" first announces "checking".
        EXPECT_EQ(events.front().payload["status"], "checking");
        fresh.shell.end_loop();
    }
}

TEST_F(UpdateNetTest, TwoChecksMakeOneRequestAndTheGateStaysSet) {
    // The minimum equals the offered version, so this one feed both offers an update and makes it
    // required.
    write_feed("2.3.6", "p.bin", "c2ln", R"("minimumSupportedVersion":"2.3.6",)");
    Reply held = Reply::json(200, read_all(feed_dir / "latest.json"));
    // The server keeps this reply back until release_held, which leaves the first check in flight
    // while the second is made.
    held.hold = true;
    server->queue("GET", "/download/desktop/latest.json", held);
    std::promise<Json> first;
    // Sent with invoke and a callback, because the reply cannot come until the held request is
    // released further down.
    h.shell.invoke("control-panel", "check_app_update_background", Json::object(),
                   [&first](bool, Json value) { first.set_value(std::move(value)); });
    ASSERT_TRUE(server->wait_for_held(1, 10s));
    auto second = h.call("check_app_update");
    ASSERT_TRUE(second.ok);
    // The second check does not wait or ask the feed again: it replies at once with the state of
    // the check under way.
    EXPECT_EQ(second.value["status"], "checking");
    server->release_held();
    auto done = first.get_future();
    while (done.wait_for(0ms) != std::future_status::ready) h.shell.drain(10);
    EXPECT_EQ(done.get()["status"], "available");
    EXPECT_EQ(requests_for("/download/desktop/latest.json"), 1u);
    // One pair of events for two commands: the second check announced nothing of its own.
    EXPECT_EQ(statuses(), (std::vector<std::string>{"checking", "available"}));
    EXPECT_TRUE(update_required(h.app));

    // A later check whose feed fails replies with its own comparison; the gate stays.
    server->queue("GET", "/download/desktop/latest.json", Reply::json(500, "{}"));
    auto later = h.call("check_app_update");
    EXPECT_FALSE(later.ok);
    // The failed check brought no minimum to compare, yet the requirement learned earlier still
    // holds, both in the application and in the state the window reads.
    EXPECT_TRUE(update_required(h.app));
    EXPECT_EQ(h.call("get_app_update_state").value["updateRequired"], true);
}

TEST_F(UpdateNetTest, InstallSwapsTheExecutableAndAFailedRestartPutsEverythingBack) {
    chunked = true;  // no Content-Length: totalBytes stays null
    write_feed("2.3.6", "tovalin-2.3.6", make_package("tovalin-2.3.6", "2.3.6"));
    // The reply is ok although the install fails: once the package is in hand, failures are
    // reported through the state.
    auto reply = h.call("run_app_update");
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value["status"], "error");
    EXPECT_EQ(reply.value["error"], "exec failed: test");

    // While installing: the database closed, the new file in place, the old one kept.
    EXPECT_EQ(seen_while_installing, "database is closed");
    EXPECT_EQ(installed_content, read_all(feed_dir / "tovalin-2.3.6"));
    EXPECT_EQ(old_content, original);
    // After the failed restart: the old version back, the database usable, media unblocked.
    EXPECT_EQ(read_all(executable), original);
    // Neither the ".old" copy nor the new file may be left beside the executable.
    EXPECT_EQ(bin_entries(), std::vector<fs::path>{"tovalin-desktop"});
    EXPECT_TRUE(load_preferences_snapshot(h.app));
    EXPECT_TRUE(blocked_at_restart);
    EXPECT_FALSE(gate->blocked);
    // The job lives in a temporary that ends with this statement, so the count on the next line is
    // back to 0.
    EXPECT_TRUE(try_begin_media_job(*gate));
    EXPECT_EQ(active_media_jobs(*gate), 0u);

    auto seen = statuses();
    // At least "checking", one "downloading" and the three closing statuses. The number of
    // "downloading" events in between is not fixed, so only the two ends are compared.
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(seen.front(), "checking");
    EXPECT_EQ(seen[1], "downloading");
    EXPECT_EQ(std::vector<std::string>(seen.end() - 3, seen.end()),
              (std::vector<std::string>{"preparingInstall", "installing", "error"}));
    for (const auto& e : h.shell.events())
        if (e.payload["status"] == "downloading") {
            EXPECT_TRUE(e.payload["totalBytes"].is_null());
        }
    // The closing "error" state still carries the full size of the download.
    EXPECT_EQ(h.shell.events().back().payload["downloadedBytes"], read_all(feed_dir / "tovalin-2.3.6").size());

    // A valid cache downloads nothing.
    h.shell.clear_events();
    // Clearing the events limits statuses() to this run. The request count still covers the whole
    // test, so 1 means that nothing was fetched a second time.
    ASSERT_TRUE(h.call("run_app_update").ok);
    EXPECT_EQ(requests_for("/download/desktop/tovalin-2.3.6"), 1u);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"checking", "preparingInstall", "installing", "error"}));

    // A digest that does not match its package: both go and the package is downloaded again.
    auto cache = h.home.cache_dir() / "updates";
    write_all(cache / "tovalin-2.3.6.sha256", std::string(64, '0'));
    ASSERT_TRUE(h.call("run_app_update").ok);
    EXPECT_EQ(requests_for("/download/desktop/tovalin-2.3.6"), 2u);

    // A package file swapped under a matching digest is not trusted: the signature decides.
    write_all(cache / "tovalin-2.3.6.bin", "#!/bin/sh\necho 'Tovalin 2.3.6'\n# evil\n");
    // The digest is recomputed for the replaced file, so the digest check alone would accept it.
    // The third request shows that the signature was checked again on the cached copy.
    write_all(cache / "tovalin-2.3.6.sha256", hex_lower_sha256(read_all(cache / "tovalin-2.3.6.bin")));
    ASSERT_TRUE(h.call("run_app_update").ok);
    EXPECT_EQ(requests_for("/download/desktop/tovalin-2.3.6"), 3u);
    // What reached the restart is the feed's package, not the file planted in the cache.
    EXPECT_EQ(installed_content, read_all(feed_dir / "tovalin-2.3.6"));
}

TEST_F(UpdateNetTest, InstallFailuresLeaveTheExecutableAlone) {
    auto good = make_package("good", "2.3.6");
    auto tampered_sig = make_package("tampered", "2.3.6");
    // One byte is added after signing, so the signature belongs to the shorter contents.
    write_all(feed_dir / "tampered", read_all(feed_dir / "tampered") + "x");
    auto other_key = make_package("other", "2.3.6", "other");
    // Properly signed, but the program reports 2.3.7 while the feed offers 2.3.6.
    auto mismatch = make_package("mismatch", "2.3.7");
    write_all(feed_dir / "broken", "#!/bin/sh\nexit 3\n");
    // Signed after the script was written, so the signature passes and the failure comes from
    // running it: exit status 3.
    auto broken = feed->sign("broken");

    struct Case {
        const char* name;
        std::string package, signature;
        bool reply_ok;  // failures after the package is in hand reply with the state
        std::string error;
        // False only for the bad Base64 row: an undecodable signature is refused before the
        // package is asked for. The 404 row counts as fetched, because the request was made.
        bool fetched = true;        // the package was asked for
        // True only for the last row, and its place matters: every row offers 2.3.6 and so shares
        // one cache file, and a row after it would start with a package already there.
        bool stays_cached = false;  // the package is in the update cache afterwards
    } cases[] = {
        {"tampered byte", "tampered", tampered_sig, false, std::string(kMinisignVerifyFailed)},
        {"other key", "other", other_key, false, std::string(kMinisignOtherKey)},
        {"bad Base64", "good", "%%%", false, "Invalid Base64", false},
        {"404", "missing", good, false, "Download request failed with status: 404 Not Found"},
        {"cut short", "cut", good, false, std::string(kDownloadInterruptedText)},
        {"version mismatch", "mismatch", mismatch, true, std::string(kVersionMismatchText)},
        {"does not run", "broken", broken, true, "The update cannot run on this system: it exited with status 3", true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_feed("2.3.6", c.package, c.signature);
        // Serves the good package but breaks off after 10 bytes. Only the "cut short" row asks for
        // this path, with a signature that would fit the whole file.
        server->route("GET", "/download/desktop/cut", [&](const standin::RecordedRequest&) {
            Reply reply{200, {}, read_all(feed_dir / "good")};
            reply.content_type = "application/octet-stream";
            reply.break_after = 10;
            return reply;
        });
        // Two rows use the package "good" or its signature and the server's record is never reset,
        // so each row is judged by the change in the count.
        auto asked_before = requests_for("/download/desktop/" + c.package);
        auto reply = h.call("run_app_update");
        ASSERT_EQ(reply.ok, c.reply_ok) << reply.value.dump();
        // The two reply shapes again: an error inside the state, or the bare error string.
        std::string text = c.reply_ok ? reply.value["error"].get<std::string>() : reply.value.get<std::string>();
        EXPECT_TRUE(text.starts_with(c.error)) << text;
        EXPECT_EQ(app_update_state_snapshot(h.app).status, "error");
        EXPECT_EQ(read_all(executable), original);
        EXPECT_EQ(bin_entries(), std::vector<fs::path>{"tovalin-desktop"});
        EXPECT_TRUE(installed_content.empty());
        // A package that failed its signature, or was refused for its version, is not cached,
        // and a download leaves no part behind.
        EXPECT_EQ(fs::exists(h.home.cache_dir() / "updates" / "tovalin-2.3.6.bin"), c.stays_cached);
        EXPECT_FALSE(fs::exists(h.home.cache_dir() / "updates" / "tovalin-2.3.6.bin.part"));
        EXPECT_EQ(requests_for("/download/desktop/" + c.package) > asked_before, c.fetched);
    }
}

TEST_F(UpdateNetTest, ADatabaseThatCannotCloseStopsTheInstallBeforeTheSwap) {
    write_feed("2.3.6", "pkg", make_package("pkg", "2.3.6"));
    // A statement left open on the connection: SQLite refuses to close it.
    std::optional<sqlite::Statement> left_open;
    (void)database_state(h.app).with_connection([&](sqlite::Connection& conn) -> Status {
        auto stmt = conn.prepare("SELECT 1");
        // Moved out of the callback so that it outlives it. If prepare failed, the optional stays
        // empty and the ASSERT below stops the test, which would otherwise prove nothing.
        if (stmt) left_open.emplace(std::move(*stmt));
        return {};
    });
    ASSERT_TRUE(left_open);
    auto reply = h.call("run_app_update");
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value["status"], "error");
    EXPECT_TRUE(reply.value["error"].get<std::string>().starts_with("unable to close")) << reply.value.dump();
    EXPECT_EQ(read_all(executable), original);
    // No ".old" file: the install stopped at the database, before touching the executable.
    EXPECT_EQ(bin_entries(), std::vector<fs::path>{"tovalin-desktop"});
    EXPECT_TRUE(installed_content.empty());
    // Giving up must reopen the gate, or no media job could start again until the application was
    // restarted.
    EXPECT_FALSE(gate->blocked);
    left_open.reset();
    // SQLite leaves a connection usable when it refuses to close it, so the preferences can still
    // be read.
    EXPECT_TRUE(load_preferences_snapshot(h.app));
}

// A package with no announced length stops at the cap, and memory never holds more than that.
TEST_F(UpdateNetTest, AChunkedPackageStopsAtTheCapWithoutHoldingMoreThanIt) {
    // The signature is well formed, since a malformed one would fail before the download, but it
    // belongs to another package. The size error must come first.
    write_feed("2.3.6", "endless", make_package("pkg", "2.3.6"));
    server->route("GET", "/download/desktop/endless", [](const standin::RecordedRequest&) {
        Reply reply{200, {}, ""};
        reply.content_type = "application/octet-stream";
        // 600 MiB, or 629145600 bytes, generated by the server. The cap lies below this, so the
        // download must be cut off by the installer and not by the end of the data.
        reply.stream_bytes = std::size_t(600) << 20;
        return reply;
    });
    auto reply = h.call("run_app_update");
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, fmt::format("The update package is too large (over {} bytes)", kMaxPackageBytes));
    // Peak memory of the whole test process, server included. Staying under the stream's size
    // shows that neither side gathered all of it.
    EXPECT_LT(testing::peak_rss_bytes(), std::uint64_t(600) << 20);
    EXPECT_FALSE(fs::exists(h.home.cache_dir() / "updates" / "tovalin-2.3.6.bin.part"));
}

TEST_F(UpdateNetTest, InstallWaitsForMediaJobsAndRefusesASecondRun) {
    write_feed("2.3.6", "pkg", make_package("pkg", "2.3.6"));
    // Keeps the count at 1, so the install has to wait in "preparingInstall" for as long as this
    // is held.
    auto held = try_begin_media_job(*gate);
    ASSERT_TRUE(held);
    std::promise<Json> first;
    h.shell.invoke("control-panel", "run_app_update", Json::object(),
                   [&first](bool, Json value) { first.set_value(std::move(value)); });
    auto done = first.get_future();
    ASSERT_TRUE(testing::eventually(
        [&] {
            // The condition drains the shell itself, so that its queued work goes on while the
            // test waits.
            h.shell.drain(0);
            return gate->blocked && app_update_state_snapshot(h.app).status == "preparingInstall";
        },
        20s));
    // A job asking now is refused and leaves the count alone.
    auto refused = try_begin_media_job(*gate);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kMediaJobsBlockedText);
    // Still the one job held above: a refused attempt must not raise the count, or the install
    // would wait for a job that does not exist.
    EXPECT_EQ(active_media_jobs(*gate), 1u);
    auto second = h.call("run_app_update");
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.value, std::string(kUpdateBusyText));
    // The refused second run must not disturb the state of the first.
    EXPECT_EQ(app_update_state_snapshot(h.app).status, "preparingInstall");
    // The install is still waiting. The job is released on the next line by moving it into a scope
    // that ends at once.
    EXPECT_TRUE(installed_content.empty());
    { auto released = std::move(*held); }
    while (done.wait_for(0ms) != std::future_status::ready) h.shell.drain(10);
    EXPECT_EQ(done.get()["error"], "exec failed: test");
    EXPECT_EQ(installed_content, read_all(feed_dir / "pkg"));
    // The restart came only after the count had fallen from 1 to 0.
    EXPECT_EQ(active_at_restart, 0u);
}

TEST_F(UpdateNetTest, NoMediaJobIsAdmittedOnceTheInstallCountedNone) {
    write_feed("2.3.6", "pkg", make_package("pkg", "2.3.6"));
    // The install's own reads of the real count, marked when one saw none.
    std::atomic<bool> saw_none{false}, reopened{false}, stop{false};
    // Of these, late is the one that must stay 0: it counts jobs found running after the install
    // saw none and before the gate reopened.
    std::atomic<int> admitted{0}, refused{0}, late{0};
    // Wraps the real gate: each hook passes the call on and only adds marks, so the race under
    // test is that of the application's own gate.
    auto hold = std::make_unique<testing::FakeMediaJobHold>();
    hold->on_block = [this] { block_media_jobs(*gate); };
    hold->count = [this, &saw_none] {
        auto n = static_cast<std::size_t>(active_media_jobs(*gate));
        if (n == 0) saw_none = true;
        return n;
    };
    hold->on_unblock = [this, &reopened] {
        // Marked before the gate opens. The other way round, a job admitted right after the
        // opening could still see reopened as false and be counted as late.
        reopened = true;
        unblock_media_jobs(*gate);
    };
    h.app.provide<MediaJobHold>(std::move(hold));
    // The restart comes after the wait, with the gate still closed: the takers meet it.
    on_restart = [&] { EXPECT_TRUE(testing::eventually([&] { return refused > 0; }, 20s)); };
    std::vector<std::thread> takers;
    for (int i = 0; i < 4; ++i)
        takers.emplace_back([&] {
            while (!stop) {
                // The job ends with each turn of the loop, so the four threads keep raising and
                // lowering the count while the install tries to catch it at 0.
                auto job = try_begin_media_job(*gate);
                if (!job) {
                    ++refused;
                    continue;
                }
                // This job is counted until the end of the turn, so a count of 0 seen by now was
                // read before the job was admitted.
                ++admitted;
                // Held here: had the install already counted none (and not reopened the gate
                // since), it would now go on beside this job.
                if (saw_none && !reopened) ++late;
            }
        });
    // Makes sure the threads are busy taking jobs before the install starts; otherwise it could
    // find the gate idle and the test would show nothing.
    ASSERT_TRUE(testing::eventually([&] { return admitted > 100; }, 20s));
    auto reply = h.call("run_app_update");
    stop = true;
    // Joined before the counters are compared, so no thread can still change them.
    for (auto& t : takers) t.join();
    EXPECT_EQ(reply.value["error"], "exec failed: test");
    EXPECT_TRUE(saw_none);
    EXPECT_EQ(active_at_restart, 0u);
    EXPECT_EQ(late, 0);
    EXPECT_GT(refused, 0);
}

TEST_F(UpdateNetTest, AnUnwritableDirectoryFailsBeforeAnyDownload) {
    if (::geteuid() == 0) {
        // Root ignores directory modes: the same test runs again as an unprivileged user.
        std::string self = fs::read_symlink("/proc/self/exe").string();
        // The path is resolved beforehand, because /proc/self/exe read inside the shell would name
        // another program. The filter runs this test alone, and the child is not root, so it goes
        // past this branch instead of starting a further copy.
        int status = run("setpriv --reuid=65534 --regid=65534 --clear-groups '" + self +
                         "' --gtest_filter=UpdateNetTest.AnUnwritableDirectoryFailsBeforeAnyDownload >/dev/null 2>&1");
        // WEXITSTATUS means something only after a normal exit, so a child killed by a signal
        // stops here.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged run failed";
        return;
    }
    write_feed("2.3.6", "pkg", make_package("pkg", "2.3.6"));
    ::chmod(bin_dir.c_str(), 0555);
    auto reply = h.call("run_app_update");
    ::chmod(bin_dir.c_str(), 0755);
    // The mode was put back before this assertion, which can leave the test early, so the
    // directory is writable again either way.
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, fmt::format("Cannot install the update: {} is not writable; update Tovalin the way it "
                                       "was installed.",
                                       bin_dir.string()));
    // The directory is checked before the download, so the user is not made to wait for a package
    // that cannot be installed.
    EXPECT_EQ(requests_for("/download/desktop/pkg"), 0u);
    EXPECT_EQ(read_all(executable), original);
}

}  // namespace
}  // namespace tovalin
