// Key press to overlay on screen in the real program: the time from sending Ctrl+Shift+S until
// the X server maps the overlay, over a few rounds, with the capture's own stage times from
// the program's debug channel (the 150 ms pause is one of them). Run under Xvfb.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/select.h>
#include <unistd.h>
#undef Status
#undef None
#undef Bool

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/process.hpp"
#include "support/temp_home.hpp"

using namespace tovalin::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kOverlayTitle = "Tovalin screenshot";

bool titled(Display* d, Window w) {
    char* name = nullptr;
    bool match = XFetchName(d, w, &name) && name && kOverlayTitle == name;
    if (name) XFree(name);
    return match;
}

// Waits for a map (or unmap) of the overlay; false after 10 s.
bool wait_for(Display* d, int type) {
    auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == type && titled(d, type == MapNotify ? e.xmap.window : e.xunmap.window)) return true;
        }
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(ConnectionNumber(d), &fds);
        timeval tv{0, 20'000};
        select(ConnectionNumber(d) + 1, &fds, nullptr, nullptr, &tv);
    }
    return false;
}

}  // namespace

int main() {
    TempHome home;
    auto err_file = home.path() / "stderr.txt";
    std::fflush(stderr);
    int saved = dup(2);
    FILE* err = std::fopen(err_file.c_str(), "w");
    dup2(fileno(err), 2);
    setenv("TOVALIN_DEBUG", "1", 1);
    ChildProcess app({std::filesystem::canonical(TOVALIN_EXE).string()});
    dup2(saved, 2);

    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    if (!eventually([&] { return read_text(home.log_file()).find("pet-window-prepared") != std::string::npos; }, 30s)) {
        std::puts("the program did not start");
        return 1;
    }
    std::this_thread::sleep_for(3s);  // the pages finish loading

    std::puts("key press to overlay mapped (includes the 150 ms pause)");
    for (int round = 1; round <= 5; ++round) {
        XSync(d, True);
        auto t0 = Clock::now();
        if (std::system("xdotool key ctrl+shift+s") != 0) return 1;
        bool mapped = wait_for(d, MapNotify);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::printf("round %d: %s %.1f ms\n", round, mapped ? "mapped after" : "NOT mapped within", ms);
        if (std::system("xdotool key Escape") != 0) return 1;
        wait_for(d, UnmapNotify);
        std::this_thread::sleep_for(300ms);
    }
    std::puts("capture stages, as the program measured them:");
    std::string text = read_text(err_file);
    for (std::size_t at = text.find("[screenshot] capture"); at != std::string::npos;
         at = text.find("[screenshot] capture", at + 1))
        std::printf("  %s\n", text.substr(at, text.find('\n', at) - at).c_str());
    app.terminate();
    app.wait(10s);
    XCloseDisplay(d);
    return 0;
}
