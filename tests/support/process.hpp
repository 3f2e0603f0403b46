#pragma once
// Starting the real program (or another tool) as a child process in a test, with the test's
// environment, and waiting for it with a bound.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovalin::testing {

class ChildProcess {
public:
    ChildProcess(std::vector<std::string> argv, std::vector<std::string> extra_env = {});
    ~ChildProcess();  // SIGKILL when still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    bool running();
    // The exit status (code, or 128 + signal); nullopt when it did not end in time.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void terminate();

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// Polls `condition` every 50 ms until it holds or the time is up.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// The built program's path, resolved.
std::string tovalin_exe();

class TempHome;
// Runs the real program on the test's home until its pet window is prepared (the start-up
// clean-ups of the data directory are done by then), then ends it. False, with the program's
// log, when it did not get there in time.
::testing::AssertionResult run_app_through_startup(const TempHome& home, std::chrono::milliseconds timeout);

int free_tcp_port();

// The standard output of a shell command line ("" when it cannot be started).
std::string output_of(const std::string& command);

// Descriptors this process has open.
std::size_t open_descriptor_count();
// No child of this process remains, not even a zombie.
bool no_children_left();
// The children of `parent` that still run, or those that ended and wait to be reaped.
enum class ChildState { running, zombie };
std::vector<pid_t> children_of(pid_t parent, ChildState which = ChildState::running);
// A process that no longer runs: gone, or a zombie its new parent has not yet reaped.
bool not_running(pid_t pid);

// This process's resident size now (VmRSS) and at its peak so far (VmHWM), in bytes; 0 when
// /proc cannot tell.
std::uint64_t rss_bytes();
std::uint64_t peak_rss_bytes();
// Sets the peak back to the resident size now (clear_refs) and gives that size.
std::uint64_t reset_peak_rss_bytes();

// Kills (SIGKILL) every process running `exe` whose HOME is `home`: programs that another
// program started for a test (a WebDriver's browser) and that outlive it.
void kill_processes_of(const std::string& exe, const std::string& home);

}  // namespace tovalin::testing
