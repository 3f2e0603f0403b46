// Child processes: both outputs drained together, the whole group killed at the time limit,
// nothing inherited, and no child, zombie or descriptor left after any run.
#include "core/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/process.hpp"

namespace tovalin {
namespace {

using namespace std::chrono_literals;

using testing::no_children_left;
using testing::not_running;
using testing::open_descriptor_count;

pid_t read_pid(const std::filesystem::path& file) {
    std::ifstream in(file);
    long pid = 0;
    in >> pid;
    return pid_t(pid);
}

struct ChildProcessTest : ::testing::Test {
    std::filesystem::path dir;
    std::size_t fds_before = 0;
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "tovalin-child-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        dir = pattern;
        fds_before = open_descriptor_count();
    }
    void TearDown() override {
        EXPECT_TRUE(no_children_left());
        EXPECT_EQ(open_descriptor_count(), fds_before);
        std::filesystem::remove_all(dir);
    }
};

TEST_F(ChildProcessTest, DrainsBothOutputsTogetherAndBoundsWhatItKeeps) {
    // 10 MB on standard error before anything on standard output: read one after the other,
    // the child would stall on a full pipe.
    CaptureLimits limits;
    limits.max_stderr = 1000;
    auto run =
        run_captured({"sh", "-c", "head -c 10000000 /dev/zero >&2; printf 'done'; echo oops >&2; exit 3"}, limits);
    ASSERT_TRUE(run) << run.error();
    EXPECT_FALSE(run->timed_out);
    EXPECT_EQ(run->out, "done");
    EXPECT_EQ(run->err.size(), 1000u);
    EXPECT_TRUE(WIFEXITED(run->status));
    EXPECT_EQ(WEXITSTATUS(run->status), 3);
    EXPECT_FALSE(exited_successfully(run->status));

    auto big = run_captured({"sh", "-c", "head -c 3000000 /dev/zero"});
    ASSERT_TRUE(big);
    EXPECT_EQ(big->out.size(), 3000000u);
    EXPECT_TRUE(exited_successfully(big->status));
}

TEST_F(ChildProcessTest, OutputBeyondItsBoundEndsTheRun) {
    CaptureLimits limits;
    limits.max_stdout = 100000;
    auto run = run_captured({"sh", "-c", "exec cat /dev/zero"}, limits);
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->out_overflow);
    EXPECT_LE(run->out.size(), 100000u);
}

TEST_F(ChildProcessTest, TimeLimitKillsTheWholeGroup) {
    auto pidfile = dir / "grandchild";
    CaptureLimits limits;
    limits.time_limit = 2s;  // room for the shell to write its file first, even on a busy machine
    auto run = run_captured(
        {"sh", "-c", "sleep 1000 & echo $! > \"$0\"; echo $$ > \"$0.self\"; wait", pidfile.string()}, limits);
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->timed_out);
    EXPECT_TRUE(WIFSIGNALED(run->status));
    pid_t grandchild = read_pid(pidfile);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(testing::eventually([&] { return not_running(grandchild); }, 10s));
}

TEST_F(ChildProcessTest, RecordedGroupsAreKilledTogetherAndLeaveTheRecordBeforeTheReap) {
    ChildGroups groups;
    auto pidfile = dir / "grandchild";
    ChildStreams streams;
    streams.groups = &groups;
    auto first = ChildProcess::spawn({"sh", "-c", "sleep 1000 & echo $! > \"$0\"; wait", pidfile.string()}, streams);
    auto second = ChildProcess::spawn({"sleep", "1000"}, streams);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(groups.size(), 2u);
    ASSERT_TRUE(testing::eventually([&] { return read_pid(pidfile) > 0; }, 10s));
    groups.kill_all();
    EXPECT_TRUE(WIFSIGNALED(first->wait()));
    EXPECT_TRUE(WIFSIGNALED(second->wait()));
    EXPECT_EQ(groups.size(), 0u);
    // The whole group went, what the child started included.
    pid_t grandchild = read_pid(pidfile);
    EXPECT_TRUE(testing::eventually([&] { return not_running(grandchild); }, 10s));
}

TEST_F(ChildProcessTest, AProcessLeftHoldingThePipeDoesNotHoldTheRun) {
    // The shell ends at once; the sleep it leaves keeps standard output open.
    auto run = run_captured({"sh", "-c", "sleep 1000 & echo $!"});
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->timed_out);
    EXPECT_TRUE(exited_successfully(run->status));
    pid_t left = pid_t(std::atol(run->out.c_str()));
    ASSERT_GT(left, 0);
    EXPECT_TRUE(testing::eventually([&] { return not_running(left); }, 10s));
}

TEST_F(ChildProcessTest, StartsWithEmptyInputAndOnlyTheStandardDescriptors) {
    int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(leaked, 0);
    auto run = run_captured({"sh", "-c", "cat; ls /proc/$$/fd"});
    ::close(leaked);
    ASSERT_TRUE(run);
    std::set<std::string> fds;
    std::string line;
    for (char c : run->out) {
        if (c == '\n') {
            fds.insert(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"})) << run->out;
}

TEST_F(ChildProcessTest, AProgramThatCannotStartGivesTheSystemText) {
    auto run = run_captured({(dir / "missing-tool").string()});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "No such file or directory");
    auto bare = run_captured({"tovalin-no-such-tool-anywhere"});
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error(), "No such file or directory");
}

TEST_F(ChildProcessTest, ADroppedChildIsKilledAndReaped) {
    {
        auto child = ChildProcess::spawn({"sleep", "1000"});
        ASSERT_TRUE(child);
        auto state = child->try_wait();
        ASSERT_TRUE(state);
        EXPECT_FALSE(*state);
    }
    // TearDown checks that no child and no pipe is left.
}

// A process that started a child and is killed with SIGKILL (no destructor runs) takes the
// child with it.
TEST_F(ChildProcessTest, AChildEndsWithTheProcessThatStartedIt) {
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        auto child = ChildProcess::spawn({"sleep", "1000"});
        pid_t pid = child ? child->pid() : -1;
        if (::write(report[1], &pid, sizeof pid) != sizeof pid) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(report[1]);
    pid_t sleeper = -1;
    ASSERT_EQ(::read(report[0], &sleeper, sizeof sleeper), ssize_t(sizeof sleeper));
    ::close(report[0]);
    ASSERT_GT(sleeper, 0);
    EXPECT_FALSE(not_running(sleeper));
    ::kill(starter, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(starter, &status, 0), starter);
    EXPECT_TRUE(testing::eventually([&] { return not_running(sleeper); }, 10s));
}

}  // namespace
}  // namespace tovalin
