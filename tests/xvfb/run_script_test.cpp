// The development run's script: a SIGTERM stops everything it started (the app with its web
// processes, the stand-in, the virtual display it made) and no temporary folder is left.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/temp_home.hpp"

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

}  // namespace

TEST(RunScript, SigtermStopsWhatItStartedAndLeavesNoTemporaryFolder) {
    TempHome home;
    auto tmp = home.root() / "tmp";
    auto profile = home.root() / "profile";
    fs::create_directories(tmp);
    auto script = fs::path(TOVALIN_SOURCE_DIR) / "scripts" / "run.sh";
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
