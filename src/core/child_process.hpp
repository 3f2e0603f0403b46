#pragma once
// Child processes started from an argument vector (never through a shell), each in its own
// process group with standard input from /dev/null and no other descriptor inherited. Every
// road reaps the child: a ChildProcess still running when it goes away has its whole group
// killed and is waited for, and whatever an ended child left running in its group is killed
// before the child is reaped.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tovalin {

// Where one output stream of a child goes: a pipe the caller reads, or a descriptor it hands over.
struct ChildStream {
    int fd = -1;  // -1: a pipe
    static ChildStream pipe() { return {}; }
    static ChildStream to_fd(int fd) { return {fd}; }
};

// The process groups of running children whose owner wants to end them all at once (an
// application at quit). A child leaves the set before it is reaped, so a group id killed
// through it is never one the system handed out again.
class ChildGroups {
public:
    void add(pid_t group);
    void remove(pid_t group);
    // SIGKILL to every recorded group.
    void kill_all();
    std::size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::set<pid_t> m_groups;
};

// The streams of a child beyond the defaults: standard input from a pipe the caller writes
// (else /dev/null), and a third output pipe the child sees as descriptor 3 (a tool told to
// write its progress there keeps standard output for its data).
struct ChildStreams {
    ChildStream out = ChildStream::pipe();
    ChildStream err = ChildStream::pipe();
    bool input_pipe = false;
    bool fd3_pipe = false;
    ChildGroups* groups = nullptr;  // the child's group is recorded there while it runs
};

class ChildProcess {
public:
    // argv[0] is a path, or a bare name looked up on PATH. The error is the system's text.
    static Result<ChildProcess> spawn(const std::vector<std::string>& argv, ChildStream out = ChildStream::pipe(),
                                      ChildStream err = ChildStream::pipe());
    static Result<ChildProcess> spawn(const std::vector<std::string>& argv, const ChildStreams& streams);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return m_pid; }
    // The read ends of piped streams; -1 when not piped or already taken. Taking hands over
    // ownership (the caller closes it).
    int stdout_fd() const { return m_out; }
    int stderr_fd() const { return m_err; }
    int take_stdout();
    // The write end of standard input and the read end of descriptor 3, when piped; taking
    // hands over ownership.
    int take_stdin();
    int take_fd3();

    // The raw wait status once the child has ended, without blocking; nullopt while it runs.
    // An error when the state cannot be queried.
    Result<std::optional<int>> try_wait();
    // Blocks until the child has ended; its raw wait status.
    int wait();
    // SIGKILL to the child's whole process group (a no-op once reaped).
    void kill_group();

private:
    ChildProcess() = default;
    void close_pipes();

    pid_t m_pid = -1;
    std::optional<int> m_status;
    int m_out = -1;
    int m_err = -1;
    int m_in = -1;
    int m_fd3 = -1;
    ChildGroups* m_groups = nullptr;
};

struct CapturedRun {
    int status = 0;  // raw wait status
    bool timed_out = false;
    std::string out;
    std::string err;
    bool out_overflow = false;  // more standard output than allowed (the child was killed)
};

struct CaptureLimits {
    std::chrono::milliseconds time_limit{120'000};
    std::size_t max_stdout = std::size_t(256) << 20;
    std::size_t max_stderr = std::size_t(64) << 10;  // the rest is read and dropped
};

// Runs argv to its end with both outputs drained together. At the time limit, or when standard
// output grows beyond its bound, the whole group is killed and reaped. The error is the
// system's text when the child cannot start.
Result<CapturedRun> run_captured(const std::vector<std::string>& argv, const CaptureLimits& limits = {});

// True for a wait status of a normal exit with code 0.
bool exited_successfully(int status);

}  // namespace tovalin
