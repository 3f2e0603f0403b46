#include "core/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "core/try.hpp"

extern char** environ;

namespace tovalin {

namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string errno_text(int err) {
    return std::strerror(err);
}

// A descriptor that becomes readable when the child ends, or -1 where the kernel has none.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
        return int(fd);
    }
#endif
    return -1;
}

// A name without a slash is looked for on PATH as execvp would; the first executable regular
// file found, else nothing (the exec then fails with the system's text for a missing file).
std::string find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return {};
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv, ChildStream out, ChildStream err) {
    return spawn(argv, ChildStreams{out, err});
}

Result<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv, const ChildStreams& streams) {
    if (argv.empty()) return fail("{}", errno_text(EINVAL));
    const ChildStream out = streams.out, err = streams.err;
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, in_pipe[2] = {-1, -1}, fd3_pipe[2] = {-1, -1};
    auto close_all = [&] {
        for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1], &in_pipe[0], &in_pipe[1], &fd3_pipe[0],
                        &fd3_pipe[1]})
            close_fd(*fd);
    };
    auto make_pipe = [&](bool wanted, int(&ends)[2]) { return !wanted || ::pipe2(ends, O_CLOEXEC) == 0; };
    if (!make_pipe(out.fd < 0, out_pipe) || !make_pipe(err.fd < 0, err_pipe) ||
        !make_pipe(streams.input_pipe, in_pipe) || !make_pipe(streams.fd3_pipe, fd3_pipe)) {
        int e = errno;
        close_all();
        return fail("{}", errno_text(e));
    }

    // The program is looked up before the fork: between fork and exec only calls that are safe
    // in a copy of a threaded process run.
    std::string program = find_program(argv[0]);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int report[2] = {-1, -1};  // the child's exec failure, as its errno
    if (::pipe2(report, O_CLOEXEC) != 0) {
        int e = errno;
        close_all();
        return fail("{}", errno_text(e));
    }
    const int child_out = out.fd >= 0 ? out.fd : out_pipe[1];
    const int child_err = err.fd >= 0 ? err.fd : err_pipe[1];
    const pid_t parent = ::getpid();
    sigset_t all, old;
    sigfillset(&all);
    // No handler of this process may run in the child before its signals are reset.
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t pid = ::fork();
    if (pid == 0) {
        for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
        // The child ends with the process that started it, even when that one is killed with
        // SIGKILL (the kernel sends the signal when the forking thread ends: callers wait for
        // their child on the thread that started it). A parent gone before this line is seen
        // by the check that follows.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
        ::setpgid(0, 0);
        int in = streams.input_pipe ? in_pipe[0] : ::open("/dev/null", O_RDONLY);
        int ok = in >= 0 && ::dup2(in, 0) == 0 && ::dup2(child_out, 1) == 1 && ::dup2(child_err, 2) == 2;
        // Descriptor 3 last: whatever it was is no longer needed. A pipe end that already is 3
        // keeps its close-on-exec flag through dup2, so the flag is cleared by hand.
        if (ok && streams.fd3_pipe) ok = fd3_pipe[1] == 3 ? ::fcntl(3, F_SETFD, 0) == 0 : ::dup2(fd3_pipe[1], 3) == 3;
        if (ok) {
            // Nothing beyond the streams asked for reaches the child, whatever its flags; the
            // report pipe (above them: it was made last) closes on exec by itself.
            const unsigned first = streams.fd3_pipe ? 4u : 3u;
            int keep = report[1];
            if (unsigned(keep) > first) ::syscall(SYS_close_range, first, unsigned(keep - 1), 0u);
            ::syscall(SYS_close_range, unsigned(keep + 1), ~0u, 0u);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(program.c_str(), args.data(), environ);
        }
        int e = errno;
        while (::write(report[1], &e, sizeof e) < 0 && errno == EINTR) {
        }
        ::_exit(127);
    }
    int fork_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close_fd(report[1]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    close_fd(in_pipe[0]);
    close_fd(fd3_pipe[1]);
    if (pid > 0) ::setpgid(pid, pid);  // as the child does, so the group exists from here on
    if (pid < 0) {
        close_fd(report[0]);
        close_all();
        return fail("{}", errno_text(fork_errno));
    }
    // Closed by the exec: nothing to read. Otherwise the child's errno, and the child is reaped.
    int child_errno = 0;
    ssize_t n;
    do n = ::read(report[0], &child_errno, sizeof child_errno);
    while (n < 0 && errno == EINTR);
    close_fd(report[0]);
    if (n == sizeof child_errno) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        close_all();
        return fail("{}", errno_text(child_errno));
    }
    ChildProcess child;
    child.m_pid = pid;
    child.m_out = out_pipe[0];
    child.m_err = err_pipe[0];
    child.m_in = in_pipe[1];
    child.m_fd3 = fd3_pipe[0];
    if (streams.groups) {
        streams.groups->add(pid);
        child.m_groups = streams.groups;
    }
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_status(std::exchange(other.m_status, std::nullopt)),
      m_out(std::exchange(other.m_out, -1)),
      m_err(std::exchange(other.m_err, -1)),
      m_in(std::exchange(other.m_in, -1)),
      m_fd3(std::exchange(other.m_fd3, -1)),
      m_groups(std::exchange(other.m_groups, nullptr)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        this->~ChildProcess();
        m_pid = std::exchange(other.m_pid, -1);
        m_status = std::exchange(other.m_status, std::nullopt);
        m_out = std::exchange(other.m_out, -1);
        m_err = std::exchange(other.m_err, -1);
        m_in = std::exchange(other.m_in, -1);
        m_fd3 = std::exchange(other.m_fd3, -1);
        m_groups = std::exchange(other.m_groups, nullptr);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    close_pipes();
    if (m_pid > 0 && !m_status) {
        kill_group();
        wait();
    }
    m_pid = -1;
}

void ChildProcess::close_pipes() {
    close_fd(m_out);
    close_fd(m_err);
    close_fd(m_in);
    close_fd(m_fd3);
}

int ChildProcess::take_stdout() {
    return std::exchange(m_out, -1);
}

int ChildProcess::take_stdin() {
    return std::exchange(m_in, -1);
}

int ChildProcess::take_fd3() {
    return std::exchange(m_fd3, -1);
}

Result<std::optional<int>> ChildProcess::try_wait() {
    if (m_status) return m_status;
    siginfo_t info{};
    int r;
    // Looked at without reaping, so the ended child still holds its group id while whatever it
    // left in its group is killed; only then is it reaped.
    do r = ::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
    while (r < 0 && errno == EINTR);
    if (r < 0) return fail("{}", errno_text(errno));
    if (info.si_pid == 0) return std::optional<int>();
    ::kill(-m_pid, SIGKILL);
    return wait();
}

int ChildProcess::wait() {
    if (m_status) return *m_status;
    siginfo_t info{};
    int r;
    do r = ::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOWAIT);
    while (r < 0 && errno == EINTR);
    if (r == 0) ::kill(-m_pid, SIGKILL);
    // Out of the recorded groups before the reap frees the id.
    if (m_groups) m_groups->remove(m_pid);
    int status = 0;
    pid_t w;
    do w = ::waitpid(m_pid, &status, 0);
    while (w < 0 && errno == EINTR);
    m_status = w == m_pid ? status : W_EXITCODE(127, 0);
    return *m_status;
}

void ChildProcess::kill_group() {
    if (m_pid <= 0 || m_status) return;
    // The child leads its own group; the group outlives the child only while others are in it.
    if (::kill(-m_pid, SIGKILL) != 0) ::kill(m_pid, SIGKILL);
}

void ChildGroups::add(pid_t group) {
    std::lock_guard lock(m_mutex);
    m_groups.insert(group);
}

void ChildGroups::remove(pid_t group) {
    std::lock_guard lock(m_mutex);
    m_groups.erase(group);
}

void ChildGroups::kill_all() {
    std::lock_guard lock(m_mutex);
    for (pid_t group : m_groups) ::kill(-group, SIGKILL);
}

std::size_t ChildGroups::size() const {
    std::lock_guard lock(m_mutex);
    return m_groups.size();
}

bool exited_successfully(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Result<CapturedRun> run_captured(const std::vector<std::string>& argv, const CaptureLimits& limits) {
    auto spawned = TRY(ChildProcess::spawn(argv));
    ChildProcess child = std::move(spawned);
    CapturedRun run;
    const auto deadline = std::chrono::steady_clock::now() + limits.time_limit;
    int fds[2] = {child.stdout_fd(), child.stderr_fd()};
    for (int fd : fds) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    bool open[2] = {true, true};
    int pidfd = open_pidfd(child.pid());
    bool ended = false;
    char buffer[65536];

    // Reads what is waiting on stream i; false at its end.
    auto drain = [&](int i) {
        for (;;) {
            ssize_t n = ::read(fds[i], buffer, sizeof buffer);
            if (n > 0) {
                std::string& sink = i == 0 ? run.out : run.err;
                std::size_t cap = i == 0 ? limits.max_stdout : limits.max_stderr;
                if (i == 0 && sink.size() + std::size_t(n) > cap) {
                    run.out_overflow = true;
                    return false;
                }
                sink.append(buffer, std::min<std::size_t>(std::size_t(n), cap - std::min(cap, sink.size())));
                continue;
            }
            if (n == 0) return false;
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    };

    while (open[0] || open[1]) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            run.timed_out = true;
            break;
        }
        pollfd set[3];
        int count = 0, index[3];
        for (int i = 0; i < 2; ++i)
            if (open[i]) {
                set[count] = {fds[i], POLLIN, 0};
                index[count++] = i;
            }
        if (pidfd >= 0 && !ended) {
            set[count] = {pidfd, POLLIN, 0};
            index[count++] = 2;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        // Without a process descriptor the child's end is looked for a few times a second.
        int timeout = int(std::min<long long>(left, pidfd >= 0 || ended ? 1'000'000 : 50));
        int r = ::poll(set, nfds_t(count), timeout);
        if (r < 0 && errno != EINTR) break;
        for (int k = 0; k < count && r > 0; ++k) {
            if (!set[k].revents) continue;
            if (index[k] == 2) continue;
            if (!drain(index[k])) open[index[k]] = false;
        }
        if (run.out_overflow) break;
        if (!ended) {
            auto state = child.try_wait();
            if (!state || *state) {
                ended = true;
                // What the child wrote before it ended is in the pipes; a process it left
                // behind holding them open is not waited for.
                for (int i = 0; i < 2; ++i)
                    if (open[i]) {
                        drain(i);
                        open[i] = false;
                    }
            }
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    child.kill_group();
    run.status = child.wait();
    return run;
}

}  // namespace tovalin
