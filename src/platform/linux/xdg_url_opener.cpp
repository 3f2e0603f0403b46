#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <chrono>

#include "platform/url_opener.hpp"

extern char** environ;

namespace tovalin::platform {

namespace {

class XdgUrlOpener : public UrlOpener {
public:
    Status open(std::string_view url) override {
        std::string program = "xdg-open";
        std::string argument(url);
        // The URL travels as one argv element: nothing is parsed by a shell.
        char* argv[] = {program.data(), argument.data(), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        pid_t pid = 0;
        int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return fail("failed to run xdg-open: {}", std::strerror(rc));

        // xdg-open usually hands the URL over and exits at once, but on some desktops it runs
        // the browser in the foreground. Wait briefly for its verdict, then reap it elsewhere so
        // the caller (the main thread) never waits on a browser.
        int status = 0;
        for (int waited_ms = 0;; waited_ms += 20) {
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) break;
            if (r < 0 && errno != EINTR) return fail("failed to wait for xdg-open: {}", std::strerror(errno));
            if (waited_ms >= 2000) {
                std::thread([pid] {
                    int ignored = 0;
                    while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
                    }
                }).detach();
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
        if (WIFEXITED(status)) return fail("xdg-open exited with status {}", WEXITSTATUS(status));
        return fail("xdg-open was ended by signal {}", WTERMSIG(status));
    }
};

}  // namespace

std::unique_ptr<UrlOpener> make_xdg_url_opener() {
    return std::make_unique<XdgUrlOpener>();
}

}  // namespace tovalin::platform
