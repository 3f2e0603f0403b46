#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/build_info.hpp"
#include "program/run.hpp"

int main(int argc, char** argv) {
    // Closed standard descriptors are reopened on /dev/null so later files never take 0-2.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            int opened = open("/dev/null", O_RDWR);
            if (opened < 0) std::abort();
            if (opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
    }
    signal(SIGPIPE, SIG_IGN);
    // The main thread is not named: its name is the process's, which ps and pgrep -x look for.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // Answered before any shell starts: the updater runs a staged build this way to learn its version.
    for (const auto& a : arguments) {
        if (a == "--version") {
            std::printf("Tovalin %s\n", std::string(tovalin::build_info().version).c_str());
            return 0;
        }
    }
    tovalin::run(arguments);
}
