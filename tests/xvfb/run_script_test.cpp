// The development run's script: a SIGTERM stops everything it started (the app with its web
// processes, the stand-in, the virtual display and session bus it made) and no temporary folder
// is left; the run reaches nothing off 127.0.0.1, shows its sample pet and leaves HOME alone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/temp_home.hpp"
#include "support/x11_windows.hpp"

using namespace tovalin::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Every process below `root`, with the file name of its first argument.
std::map<pid_t, std::string> descendants(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    std::map<pid_t, std::string> names;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size()) continue;
        pid_t pid = std::stoi(name);
        pid_t parent = std::stoi(line.substr(close + 4, line.find(' ', close + 4) - close - 4));
        children.emplace(parent, pid);
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string argv0;
        std::getline(cmdline, argv0, '\0');
        names[pid] = fs::path(argv0).filename().string();
    }
    std::map<pid_t, std::string> out;
    std::vector<pid_t> queue{root};
    while (!queue.empty()) {
        pid_t p = queue.back();
        queue.pop_back();
        auto [from, to] = children.equal_range(p);
        for (auto it = from; it != to; ++it) {
            out[it->second] = names[it->second];
            queue.push_back(it->second);
        }
    }
    return out;
}

// A HOME holding the run's temporary folder and its profile.
struct RunHome {
    TempHome home;
    fs::path tmp = home.root() / "tmp";
    fs::path profile = home.root() / "profile";
    fs::path script = fs::path(TOVALIN_SOURCE_DIR) / "scripts" / "run.sh";
    RunHome() { fs::create_directories(tmp); }
};

}  // namespace

TEST(RunScript, SigtermStopsWhatItStartedAndLeavesNoTemporaryFolder) {
    RunHome run_home;
    auto& [home, tmp, profile, script] = run_home;
    ChildProcess run({"env", "-u", "DISPLAY", "bash", script.string()},
                     {"TMPDIR=" + tmp.string(), std::string("TOVALIN_RUN_BUILD=") + TOVALIN_BINARY_DIR,
                      "TOVALIN_RUN_PROFILE=" + profile.string()});
    auto log = profile / "state" / "com.tovalin.desktop" / "pet-visibility.log";
    ASSERT_TRUE(eventually([&] { return read_text(log).find("[boot] boot pipeline ready") != std::string::npos; }, 60s))
        << read_text(profile / "standin.log");

    auto started = descendants(run.pid());
    std::set<std::string> names;
    for (const auto& [pid, name] : started) names.insert(name);
    EXPECT_TRUE(names.contains("Xvfb"));
    EXPECT_TRUE(names.contains("tovalin-standin"));
    auto app_name = fs::path(tovalin_exe()).filename().string();
    std::string seen;
    for (const auto& n : names) seen += n + " ";
    EXPECT_TRUE(names.contains(app_name)) << app_name << " among " << seen;

    ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
    EXPECT_EQ(run.wait(30s), 143);
    for (const auto& [pid, name] : started)
        EXPECT_TRUE(eventually([&, pid = pid] { return not_running(pid); }, 10s)) << name << " " << pid;
    EXPECT_TRUE(fs::is_empty(tmp));
    EXPECT_FALSE(fs::exists(profile / "xvfb-display"));
    // The sample pet went into the run's own profile.
    EXPECT_TRUE(fs::exists(profile / "data" / "com.tovalin.desktop" / "tovalin.sqlite3"));
}

namespace {

// A plain TCP listener that records the first line of every connection (a proxy's request:
// "CONNECT host:443 …" or "GET http://host/…") and answers nothing.
class LoggingProxy {
public:
    LoggingProxy() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(m_fd, 16) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] {
            for (;;) {
                int conn = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (conn < 0) return;
                char buf[512];
                timeval brief{2, 0};
                ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
                ssize_t n = ::recv(conn, buf, sizeof buf, 0);
                std::string line = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "(nothing)";
                line = line.substr(0, line.find('\r'));
                {
                    std::lock_guard lock(m_mutex);
                    m_lines.push_back(line);
                }
                ::close(conn);
            }
        });
    }
    ~LoggingProxy() {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        if (m_thread.joinable()) m_thread.join();
    }
    int port() const { return m_port; }
    std::vector<std::string> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Every path under `root` but those under the folders named in `skip`.
std::set<std::string> files_under(const fs::path& root, const std::set<std::string>& skip) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        auto relative = fs::relative(it->path(), root);
        if (skip.contains(relative.begin()->string())) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        out.insert(relative.string());
    }
    return out;
}

}  // namespace

// The development run as a new user starts it, with no session bus and every other host
// behind a logging proxy: it reaches nothing but the stand-in on 127.0.0.1 (its update feed
// included), the sample pet is on the desktop from the first start, and nothing appears in
// the real HOME.
TEST(RunScript, TheDevelopmentRunStaysOnLoopbackShowsThePetAndLeavesHomeAlone) {
    RunHome run_home;
    auto& [home, tmp, profile, script] = run_home;
    LoggingProxy proxy;
    ASSERT_GT(proxy.port(), 0);
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    // The run's own folders: its temporary folder, its profile and a runtime folder with no bus.
    const std::set<std::string> own = {"tmp", "profile", "no-runtime-dir"};
    auto before = files_under(home.root(), own);

    ChildProcess run(
        {"env", "-u", "DISPLAY", "-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "no_proxy", "-u", "NO_PROXY", "bash",
         script.string()},
        {"TMPDIR=" + tmp.string(), std::string("TOVALIN_RUN_BUILD=") + TOVALIN_BINARY_DIR,
         std::string("TOVALIN_RUN_APP=") + TOVALIN_TEST_2_3_6_EXE, "TOVALIN_RUN_PROFILE=" + profile.string(),
         "XDG_RUNTIME_DIR=" + (home.root() / "no-runtime-dir").string(), "http_proxy=" + proxy_url,
         "https_proxy=" + proxy_url, "HTTP_PROXY=" + proxy_url, "HTTPS_PROXY=" + proxy_url, "ALL_PROXY=" + proxy_url});
    // The update check read the stand-in's feed.
    auto standin_log = profile / "standin.log";
    ASSERT_TRUE(eventually(
        [&] { return read_text(standin_log).find("GET /download/desktop/latest.json -> 200") != std::string::npos; },
        90s))
        << read_text(standin_log);

    // The sample pet is on the desktop.
    const auto app_name = fs::path(TOVALIN_TEST_2_3_6_EXE).filename().string();
    pid_t app = 0;
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& [pid, name] : descendants(run.pid()))
                if (name == app_name) app = pid;
            return app != 0;
        },
        30s));
    // The display the run made, as the app was given it.
    std::string display;
    std::ifstream app_env("/proc/" + std::to_string(app) + "/environ", std::ios::binary);
    for (std::string var; std::getline(app_env, var, '\0');)
        if (var.starts_with("DISPLAY=")) display = var.substr(8);
    ASSERT_FALSE(display.empty());
    ::setenv("DISPLAY", display.c_str(), 1);
    EXPECT_TRUE(eventually(
        [&] {
            auto w = x_window_titled(app, "Tovalin");
            return w && w->mapped;
        },
        60s))
        << "the pet window never appeared";

    ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
    EXPECT_EQ(run.wait(30s), 143);
    // Anything for another host went to the proxy (the back end sends all but loopback there).
    std::vector<std::string> off_loopback;
    for (const auto& line : proxy.lines())
        if (line.find("127.0.0.1") == std::string::npos && line.find("localhost") == std::string::npos)
            off_loopback.push_back(line);
    EXPECT_EQ(off_loopback, std::vector<std::string>{});
    EXPECT_EQ(files_under(home.root(), own), before);
}
