/*
 * Builds a private Xorg instance in the constructor, in a fixed order: work out the bounding
 * screen, write a configuration to a temporary directory, fork and exec the server, then lay out
 * the outputs with xrandr. The server reports its display number through a pipe, and that number
 * goes into the DISPLAY of each later xrandr command. A step that fails leaves its reason in
 * m_error and the steps after it are skipped, so callers check error() before they use display().
 */
#include "support/dummy_x_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace tovalin::testing {

namespace {

std::string config_text(int width, int height) {
    return "Section \"ServerFlags\"\n"
           "  Option \"AutoAddDevices\" \"false\"\n"
           "  Option \"AutoEnableDevices\" \"false\"\n"
           "  Option \"DontVTSwitch\" \"true\"\n"
           "EndSection\n"
           "Section \"Device\"\n  Identifier \"dummy\"\n  Driver \"dummy\"\n  VideoRam 256000\nEndSection\n"
           "Section \"Monitor\"\n  Identifier \"monitor\"\n  HorizSync 5.0 - 1000.0\n"
           "  VertRefresh 5.0 - 200.0\nEndSection\n"
           "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"dummy\"\n  Monitor \"monitor\"\n"
           "  DefaultDepth 24\n  SubSection \"Display\"\n    Depth 24\n    Virtual " +
           std::to_string(width) + " " + std::to_string(height) + "\n  EndSubSection\nEndSection\n";
}

}  // namespace

DummyXServer::DummyXServer(const std::vector<DummyOutput>& outputs) {
    int width = 0, height = 0;
    // The screen is the box from the origin to the farthest right and bottom edges. Outputs of
    // 1280x1024 at 0,0 and 1024x768 at 1280,0 give max(1280, 2304) by max(1024, 768), so
    // 2304x1024.
    for (const auto& o : outputs) {
        width = std::max(width, o.x + o.width);
        height = std::max(height, o.y + o.height);
    }
    char tmpl[] = "/tmp/tovalin-xorg-XXXXXX";
    if (!mkdtemp(tmpl)) {
        m_error = "no temporary directory";
        return;
    }
    m_dir = tmpl;
    std::filesystem::create_directories(m_dir / "conf.d");
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the server is started.
    std::ofstream(m_dir / "xorg.conf") << config_text(width, height);

    int fds[2];
    if (pipe(fds) != 0) {
        m_error = "no pipe";
        return;
    }
    // These strings are made before the fork so that the child only has to pass pointers to exec;
    // allocating in a forked child can deadlock if another thread held the heap lock.
    auto conf = (m_dir / "xorg.conf").string(), conf_dir = (m_dir / "conf.d").string(),
         log = (m_dir / "xorg.log").string(), fd = std::to_string(fds[1]);
    // A failed fork gives -1 and takes the parent's path: the pipe then has no writer, the read
    // below meets end of file and the start is reported as failed.
    m_pid = fork();
    if (m_pid == 0) {
        // GTK keeps its display connection until the process ends and exits when it breaks,
        // so the server ends with the test process, not before.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Only the read end is closed here. The write end has to survive the exec, because its
        // number is what -displayfd names.
        close(fds[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execlp("Xorg", "Xorg", "-displayfd", fd.c_str(), "-config", conf.c_str(), "-configdir", conf_dir.c_str(),
               "-logfile", log.c_str(), "-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts", nullptr);
        // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, and it closes the pipe so the parent stops waiting.
        _exit(127);
    }
    // While the parent held its own write end, a server that died would never show as end of file
    // and the loop below would wait for its timeout.
    close(fds[1]);
    // The server writes its display number once it takes connections.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The 15 seconds apply to each byte, not to the whole number. End of file or the newline ends
    // the loop, so "5\n" gives number "5".
    while (poll(&p, 1, 15000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        m_error =
            "Xorg with the dummy driver did not start (are xserver-xorg-core and "
            "xserver-xorg-video-dummy installed?); see " +
            log;
        return;
    }
    m_display = ":" + number;

    // One mode per output, each at its place.
    std::string prefix = "DISPLAY=" + m_display + " xrandr";
    std::string layout = prefix;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        auto name = "DUMMY" + std::to_string(i);
        auto mode = std::to_string(outputs[i].width) + "x" + std::to_string(outputs[i].height);
        // DUMMY0 gets no --addmode, so the first output's mode has to be one it already lists.
        if (i > 0 && std::system((prefix + " --addmode " + name + " " + mode).c_str()) != 0) {
            m_error = "xrandr could not offer mode " + mode + " on " + name;
            return;
        }
        layout += " --output " + name + " --mode " + mode + " --pos " + std::to_string(outputs[i].x) + "x" +
                  std::to_string(outputs[i].y);
    }
    // All outputs go into one xrandr call together with the total size, so no half-made layout is
    // applied between them.
    if (std::system((layout + " --fb " + std::to_string(width) + "x" + std::to_string(height)).c_str()) != 0) {
        m_error = "xrandr could not lay out the outputs";
        return;
    }
    // A full query makes the driver probe its outputs again; until then the outputs given a
    // mode above still count as disconnected, and GTK leaves disconnected outputs out.
    if (std::system((prefix + " --query > /dev/null").c_str()) != 0) m_error = "xrandr could not query the outputs";
}

// Removes the configuration and log only; the server is not signalled. The error_code overload
// keeps a failed removal from throwing out of the destructor.
DummyXServer::~DummyXServer() {
    std::error_code ec;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
}

}  // namespace tovalin::testing
