#include "core/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams.input_pipe)
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd >= 0 ? out.fd : out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd >= 0 ? err.fd : err_pipe[1], 2);
    if (streams.fd3_pipe) posix_spawn_file_actions_adddup2(&actions, fd3_pipe[1], 3);
    // Nothing beyond the streams asked for reaches the child, whatever its flags.
    posix_spawn_file_actions_addclosefrom_np(&actions, streams.fd3_pipe ? 4 : 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    close_fd(in_pipe[0]);
    close_fd(fd3_pipe[1]);
    if (rc != 0) {
        close_all();
        return fail("{}", errno_text(rc));
    }
    ChildProcess child;
    child.m_pid = pid;
    child.m_out = out_pipe[0];
    child.m_err = err_pipe[0];
    child.m_in = in_pipe[1];
    child.m_fd3 = fd3_pipe[0];
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_status(std::exchange(other.m_status, std::nullopt)),
      m_out(std::exchange(other.m_out, -1)),
      m_err(std::exchange(other.m_err, -1)),
      m_in(std::exchange(other.m_in, -1)),
      m_fd3(std::exchange(other.m_fd3, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        this->~ChildProcess();
        m_pid = std::exchange(other.m_pid, -1);
        m_status = std::exchange(other.m_status, std::nullopt);
        m_out = std::exchange(other.m_out, -1);
        m_err = std::exchange(other.m_err, -1);
        m_in = std::exchange(other.m_in, -1);
        m_fd3 = std::exchange(other.m_fd3, -1);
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
