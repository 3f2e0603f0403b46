// The real program updating itself under Xvfb. A copy of the 2.3.5 test build, in a directory of
// its own, learns from the stand-in's feed that 2.3.6 is the minimum: the control panel shows the
// required-update overlay and gated work is refused. Update downloads the signed 2.3.6 build,
// puts it in place and restarts into it in the same process. A release build reads none of the
// variables that point the test builds at the stand-in.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "app/update_gate.hpp"
#include "core/json.hpp"
#include "standin/standin.hpp"
#include "support/net_env.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"
#include "support/webdriver.hpp"

using namespace tovalin;
using namespace tovalin::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string shell_word(const fs::path& path) {
    return "'" + path.string() + "'";
}

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string link_target(const std::string& link) {
    std::error_code ec;
    auto target = fs::read_symlink(link, ec);
    return ec ? std::string() : target.string();
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// A fresh minisign key pair (no password) under `dir`: the Base64 of the public-key file.
std::string make_signing_key(const fs::path& dir) {
    if (std::system(
            ("minisign -G -W -p " + shell_word(dir / "key.pub") + " -s " + shell_word(dir / "key.sec") + " >/dev/null")
                .c_str()) != 0)
        return "";
    return output_of("base64 -w0 " + shell_word(dir / "key.pub"));
}

// The stand-in over HTTPS with the test CA, and the environment that points a test build at it.
struct UpdateStandIn {
    fs::path dir;
    test::TestCa ca;
    std::unique_ptr<standin::StandIn> server;
    std::string pubkey;

    explicit UpdateStandIn(const fs::path& work) : dir(work / "feed") {
        fs::create_directories(dir);
        ca = test::make_test_ca(work);
        server = std::make_unique<standin::StandIn>(standin::TlsFiles{ca.server_cert.string(), ca.server_key.string()});
        pubkey = make_signing_key(work);
    }
    ~UpdateStandIn() { server->stop(); }

    std::vector<std::string> environment() const {
        return {"TOVALIN_UPDATE_FEED=" + server->url("/download/desktop/latest.json"),
                "TOVALIN_UPDATE_PUBKEY=" + pubkey, "TOVALIN_CA_BUNDLE=" + ca.ca_cert.string(),
                "TOVALIN_WEB_API_ORIGIN=" + server->origin(), "TOVALIN_CDN_ORIGIN=" + server->origin()};
    }
};

// Main-thread CPU (utime + stime, in clock ticks) and the peak resident size (KiB) of a process.
struct ProcessSample {
    long long main_thread_ticks = -1;
    long long peak_rss_kib = -1;
};

ProcessSample sample(pid_t pid) {
    ProcessSample out;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
    std::string line;
    if (std::getline(stat, line)) {
        auto close = line.rfind(')');
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        long long utime = 0, stime = 0;
        // state is field 3; utime and stime are fields 14 and 15
        for (int index = 3; fields >> field; ++index) {
            if (index == 14) utime = std::stoll(field);
            if (index == 15) {
                stime = std::stoll(field);
                break;
            }
        }
        out.main_thread_ticks = utime + stime;
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string row; std::getline(status, row);)
        if (row.starts_with("VmHWM:")) out.peak_rss_kib = std::stoll(row.substr(6));
    return out;
}

}  // namespace

TEST(AppUpdate, ARequiredUpdateInstallsTheNewBuildAndRestartsInTheSameProcess) {
    if (!fs::exists(kWebKitDriver)) GTEST_SKIP() << "webkit2gtk-driver is not installed";
    if (output_of("command -v minisign").empty()) GTEST_SKIP() << "minisign is not installed";
    TempHome home;
    auto work = home.root() / "update";
    auto bin = work / "bin";
    fs::create_directories(bin);
    UpdateStandIn feed(work);
    ASSERT_FALSE(feed.pubkey.empty());

    ASSERT_TRUE(feed.server->start());
    // The offered package: the 2.3.6 build, signed with the test's key; 2.3.6 is also the minimum.
    const std::string package_name = "tovalin-desktop-2.3.6";
    fs::copy_file(TOVALIN_TEST_2_3_6_EXE, feed.dir / package_name);
    ASSERT_EQ(
        std::system(("minisign -S -s " + shell_word(work / "key.sec") + " -m " + shell_word(feed.dir / package_name) +
                     " -x " + shell_word(work / "package.minisig") + " >/dev/null")
                        .c_str()),
        0);
    Json latest = {{"version", "2.3.6"},
                   {"notes", "Required fixes"},
                   {"pub_date", "2026-12-01T09:30:00Z"},
                   {"minimumSupportedVersion", "2.3.6"},
                   {"platforms",
                    {{"linux-x86_64",
                      {{"url", feed.server->url("/download/desktop/" + package_name)},
                       {"signature", output_of("base64 -w0 " + shell_word(work / "package.minisig"))}}}}}};
    std::ofstream(feed.dir / "latest.json") << latest.dump();
    standin::add_update_routes(*feed.server, feed.dir.string());

    // The running program: a copy of the 2.3.5 build in a directory of its own.
    const fs::path exe = bin / "tovalin-desktop";
    fs::copy_file(TOVALIN_TEST_2_3_5_EXE, exe, fs::copy_options::overwrite_existing);
    const std::string old_bytes = file_bytes(exe);
    const std::string new_bytes = file_bytes(feed.dir / package_name);

    int inspector = free_tcp_port();
    auto env = feed.environment();
    env.push_back("WEBKIT_INSPECTOR_SERVER=127.0.0.1:" + std::to_string(inspector));
    ChildProcess app({exe.string(), "--automation"}, env);
    // The driver attaches to the program the test started (whose child it stays) instead of starting one.
    AttachedDriver driver(kWebKitDriver, inspector);
    ASSERT_TRUE(driver.open_session());
    auto& s = driver.session();

    // The start-up check finds 2.3.5 below the minimum: the overlay, and gated work refused.
    ASSERT_TRUE(s.until("document.querySelector('.control-panel-forced-update')", 60s))
        << s.script("return document.body.dataset.route;").dump() << s.invoke("get_app_update_state").dump()
        << feed.server->requests().size();
    auto versions = s.script("return document.querySelector('.control-panel-forced-update-versions').textContent;");
    EXPECT_NE(versions.dump().find("2.3.6"), std::string::npos) << versions.dump();
    for (const char* gated : {"show_scale_panel", "begin_hide_seek"}) {
        SCOPED_TRACE(gated);
        EXPECT_EQ(s.invoke(gated), Json({{"error", std::string(kUpdateRequiredText)}}));
    }
    EXPECT_EQ(s.invoke("get_app_update_state")["ok"]["updateRequired"], true);

    // The page counts the state events it receives from here on.
    s.script(
        "window.__updateEvents = 0;"
        "window.__TOVALIN_IPC__.listen('app-update-state', (e) => {"
        "  window.__updateEvents += 1; window.__updateStatus = e.payload.status; });");

    // Update: the figures of the download are taken from outside until the image is replaced.
    const pid_t pid = app.pid();
    const std::string exe_link = "/proc/" + std::to_string(pid) + "/exe";
    const auto before = sample(pid);
    std::atomic<bool> stop = false, exec_detected = false;
    ProcessSample last_before_exec = before;
    auto clicked_at = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point exec_seen;
    std::thread watcher([&] {
        // Before the swap the link names the file; after it, the file it was (deleted); after the
        // restart, the file again, with a fresh peak size.
        bool swapped = false;
        while (!stop) {
            auto target = link_target(exe_link);
            bool deleted = target.ends_with(" (deleted)");
            if (swapped && !deleted) {
                exec_seen = std::chrono::steady_clock::now();
                exec_detected = true;
                return;
            }
            swapped = swapped || deleted;
            auto now = sample(pid);
            last_before_exec.main_thread_ticks = now.main_thread_ticks;
            if (!deleted) last_before_exec.peak_rss_kib = now.peak_rss_kib;
            std::this_thread::sleep_for(2ms);
        }
    });
    long long events_seen = 0;
    auto update_button = s.find(".control-panel-forced-update .control-panel-primary-btn");
    ASSERT_FALSE(update_button.empty());
    s.click(update_button);
    clicked_at = std::chrono::steady_clock::now();
    eventually(
        [&] {
            if (!exec_detected) {
                auto seen = s.script("return [window.__updateEvents, window.__updateStatus];");
                if (seen.is_array() && seen[0].is_number()) events_seen = seen[0].get<long long>();
                // A failed install leaves the page up with the error: no restart is coming.
                if (seen.is_array() && seen[1] == "error") return true;
            }
            return log_has(home, "process-start version=2.3.6");
        },
        180s);
    stop = true;
    watcher.join();
    bool restarted = log_has(home, "process-start version=2.3.6");
    ASSERT_TRUE(restarted) << read_text(home.log_file()) << s.invoke("get_app_update_state").dump() << " exe "
                           << link_target(exe_link) << " events " << events_seen;

    // Same process, now the new build from the same path; the old one kept beside it.
    EXPECT_TRUE(app.running());
    EXPECT_EQ(link_target(exe_link), exe.string());
    EXPECT_EQ(output_of(shell_word(exe) + " --version"), "Tovalin 2.3.6\n");
    EXPECT_EQ(output_of(shell_word(exe.string() + ".old") + " --version"), "Tovalin 2.3.5\n");
    EXPECT_TRUE(file_bytes(exe) == new_bytes);
    EXPECT_TRUE(file_bytes(exe.string() + ".old") == old_bytes);
    auto log = read_text(home.log_file());
    EXPECT_NE(log.find("process-start version=2.3.6 os=linux arch=x86_64 exe=" + exe.string()), std::string::npos)
        << log;
    for (const auto& entry : fs::directory_iterator(bin))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tovalin-desktop.new-")) << entry.path();
    // The old image's web processes are reaped by the new one.
    EXPECT_TRUE(eventually([&] { return children_of(pid, ChildState::zombie).empty(); }, 30s))
        << children_of(pid, ChildState::zombie).size() << " zombies";
    // The new image holds the single instance: a second launch hands over and exits.
    ASSERT_TRUE(eventually([&] { return occurrences(read_text(home.log_file()), "pet-window-prepared") >= 2; }, 60s));
    ChildProcess second({exe.string()}, feed.environment());
    EXPECT_EQ(second.wait(30s), 0);
    EXPECT_TRUE(app.running());

    // The figures of this download, for the record (nothing is asserted on them). The watcher
    // samples from outside and can miss a swap that happens between two of its looks; the
    // update itself is checked above.
    if (!exec_detected) {
        std::cout << "update figures: the watcher missed the image swap; no figures this run\n";
        driver.end_session();
        app.terminate();
        app.wait(20s);
        return;
    }
    const double seconds = std::chrono::duration<double>(exec_seen - clicked_at).count();
    const double cpu =
        double(last_before_exec.main_thread_ticks - before.main_thread_ticks) / double(sysconf(_SC_CLK_TCK));
    std::cout << fmt::format(
        "update figures: package {} bytes, click to restart {:.2f} s, state events seen by the "
        "page {}, main-thread CPU {:.2f} s, peak RSS {} KiB (before the click {} KiB)\n",
        new_bytes.size(), seconds, events_seen, cpu, last_before_exec.peak_rss_kib, before.peak_rss_kib);
    RecordProperty("update_seconds", std::to_string(seconds));
    RecordProperty("update_events_seen", std::to_string(events_seen));

    driver.end_session();
    app.terminate();
    app.wait(20s);
}

TEST(AppUpdate, AReleaseBuildIgnoresTheOverrideVariables) {
    if (!fs::exists(kWebKitDriver)) GTEST_SKIP() << "webkit2gtk-driver is not installed";
    TempHome home;
    UpdateStandIn feed(home.root() / "update");
    standin::add_update_routes(*feed.server, std::nullopt);
    ASSERT_TRUE(feed.server->start());

    int port = free_tcp_port();
    ChildProcess driver({kWebKitDriver, "--port=" + std::to_string(port)}, feed.environment());
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(eventually([&] { return !webdriver_http("GET", base + "/status").contains("curl_error"); }, 10s));
    {
        WebDriverSession s(base, tovalin_exe());
        ASSERT_TRUE(s.ok()) << s.created().dump();
        ASSERT_TRUE(s.until("window.__TOVALIN_IPC__", 30s));
        // An interactive check that has run to its end (not the start-up one's early reply): it
        // went to the compiled-in feed, not to the stand-in.
        Json reply;
        ASSERT_TRUE(eventually(
            [&] {
                reply = s.invoke("check_app_update");
                return reply.contains("error") || reply["ok"]["status"] != "checking";
            },
            60s))
            << reply.dump();
        EXPECT_TRUE(reply.contains("error")) << reply.dump();
        EXPECT_EQ(reply.dump().find("127.0.0.1"), std::string::npos) << reply.dump();
        EXPECT_TRUE(feed.server->requests().empty()) << feed.server->requests().front().path;
        s.close();
    }
    end_driver_children(driver.pid(), 10s);
}
