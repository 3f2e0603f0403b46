/*
 * Starts programs as child processes, waits for them with a time limit, and reads /proc to tell
 * which processes run, how much memory this one uses and how many descriptors it holds.
 * ChildProcess learns of a child's end in running(), which reaps it and keeps the exit status;
 * wait() polls that through eventually(), and terminate() and the destructor ask it before sending
 * a signal.
 */
#include "support/process.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_home.hpp"

extern char** environ;

namespace tovalin::testing {

std::size_t open_descriptor_count() {
    std::size_t n = 0;
    // The iterator holds a descriptor of its own that is counted too, so compare two counts rather
    // than read one as exact.
    for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) (void)e, ++n;
    return n;
}

bool no_children_left() {
    int status = 0;
    // 0 means a child still runs; a pid means one had ended and this call has just reaped it, so
    // the next call may give true.
    return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

bool not_running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    // In "42 (a b) Z 1" the last ')' is at index 7 and the state at 9; searching from the end
    // copes with a name that holds brackets.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

namespace {
std::uint64_t status_kib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    // stoull skips the blanks and stops at the unit: "VmRSS:  2048 kB" gives 2048, which the
    // callers turn into 2097152 bytes.
    for (std::string row; std::getline(status, row);)
        if (row.starts_with(field)) return std::stoull(row.substr(field.size()));
    return 0;
}
}  // namespace

std::uint64_t rss_bytes() {
    return status_kib("VmRSS:") * 1024;
}

std::uint64_t peak_rss_bytes() {
    return status_kib("VmHWM:") * 1024;
}

std::uint64_t reset_peak_rss_bytes() {
    // The temporary stream closes at the end of the statement, so the write is done before the
    // size is read.
    std::ofstream("/proc/self/clear_refs") << "5";
    return rss_bytes();
}

std::vector<pid_t> children_of(pid_t parent, ChildState which) {
    std::vector<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid …; comm may hold blanks, so read after the last ')'.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        pid_t ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent) continue;
        if ((state == 'Z') == (which == ChildState::zombie)) out.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return out;
}

std::string tovalin_exe() {
    return std::filesystem::canonical(TOVALIN_EXE).string();
}

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> extra_env) {
    // The death signal set below follows the thread that forks, not the whole process, so create
    // this object on a thread that outlives the child.
    m_pid = ::fork();
    if (m_pid == 0) {
        // A test program that dies (a failed assertion in a helper, a signal) takes its
        // children with it: a leftover program would hold the test runner's output open.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // putenv keeps the pointer instead of copying; the strings last until execvp replaces the
        // process.
        for (auto& e : extra_env) ::putenv(e.data());
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess() {
    if (running()) {
        ::kill(m_pid, SIGKILL);
        wait(std::chrono::seconds(5));
    }
}

bool ChildProcess::running() {
    // After a failed fork m_pid is -1, which waitpid and kill would take to mean many processes;
    // once a status is stored, the pid may belong to another process.
    if (m_pid <= 0 || m_status) return false;
    int status = 0;
    pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        // Exit code 3 stays 3, while an end by SIGKILL (9) becomes 137.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return r == 0;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    eventually([&] { return !running(); }, timeout);
    return m_status;
}

void ChildProcess::terminate() {
    if (running()) ::kill(m_pid, SIGTERM);
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last look, so the condition is checked even with a zero timeout.
    return condition();
}

std::string output_of(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

::testing::AssertionResult run_app_through_startup(const TempHome& home, std::chrono::milliseconds timeout) {
    ChildProcess app({tovalin_exe()});
    bool prepared = eventually([&] { return log_has(home, "pet-window-prepared"); }, timeout);
    app.terminate();
    // Ending the program first lets the failure message show its whole log; if it outlasts the 10
    // s, the destructor kills it.
    app.wait(std::chrono::seconds(10));
    if (prepared) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the pet window was never prepared:\n" << read_text(home.log_file());
}

int free_tcp_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which asks the kernel to choose a free one; getsockname reads back its
    // choice.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

}  // namespace tovalin::testing

namespace tovalin::testing {

void kill_processes_of(const std::string& exe, const std::string& home) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code link_ec;
        auto target = std::filesystem::read_symlink(entry.path() / "exe", link_ec);
        // Compared as text with a resolved link, so exe must be a canonical path such as
        // tovalin_exe() gives.
        if (link_ec || target.string() != exe) continue;
        std::ifstream env_file(entry.path() / "environ", std::ios::binary);
        std::string variable;
        bool same_home = false;
        // Entries end in NUL; matching the whole entry keeps /tmp/a from matching /tmp/ab.
        while (std::getline(env_file, variable, '\0'))
            if (variable == "HOME=" + home) same_home = true;
        if (same_home) ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
    }
}

}  // namespace tovalin::testing
