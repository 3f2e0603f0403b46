/*
 * Replaces the running process image with another executable, and clears up the child processes
 * and staged files that an earlier image may have left.
 */
#include "updates/restart.hpp"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace tovalin {

namespace fs = std::filesystem;

std::vector<std::string> own_command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> argv;
    // Each argument in this file ends with a NUL, so splitting there keeps empty arguments and
    // those with spaces.
    for (std::string arg; std::getline(in, arg, '\0');) argv.push_back(arg);
    return argv;
}

Status exec_in_place(const fs::path& executable, const std::vector<std::string>& argv) {
    // execv discards unwritten stdio buffers, so they are flushed first.
    std::fflush(nullptr);
    // Descriptors are marked rather than closed, so they still work if execv fails and this
    // process carries on.
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
        return fail("cannot prepare the restart: {}", std::strerror(errno));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    if (args.empty()) args.push_back(const_cast<char*>(executable.c_str()));
    args.push_back(nullptr);
    ::execv(executable.c_str(), args.data());
    return fail("cannot start the installed version: {}", std::strerror(errno));
}

void reap_inherited_children() {
    // A fresh process has no children of its own yet, so whatever is listed now came with the image.
    std::vector<pid_t> children;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "children");
        for (pid_t pid; in >> pid;) children.push_back(pid);
    }
    if (children.empty()) return;
    // waitpid blocks until the child exits, hence the thread, which owns a copy of the list.
    // Waiting for listed PIDs, not for -1, leaves the exit status of children started later to
    // their own waiters.
    std::thread([children] {
        for (pid_t pid : children) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }).detach();
}

void remove_stale_staged_executables(const fs::path& executable) {
    std::string prefix = "." + executable.filename().string() + ".new-";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(executable.parent_path(), ec)) {
        if (entry.path().filename().string().starts_with(prefix)) {
            std::error_code ignored;
            fs::remove(entry.path(), ignored);
        }
    }
}

}  // namespace tovalin
