// The real program under Xvfb: first log line, the seven windows, closing the control panel,
// a second launch, and WebDriver automation.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "core/json.hpp"
#include "program/config.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"
#include "support/webdriver.hpp"
#include "support/x11_windows.hpp"

using namespace tovalin;
using namespace tovalin::testing;
using namespace std::chrono_literals;

namespace {

std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

}  // namespace

TEST(AppProcess, StartsWithSevenWindowsAndHandlesReopen) {
    TempHome home;
    ChildProcess app({tovalin_exe()});
    ASSERT_TRUE(eventually([&] { return log_has(home, "pet-window-prepared"); }, 30s)) << read_text(home.log_file());

    auto line = first_line(read_text(home.log_file()));
    EXPECT_EQ(line.substr(line.find(' ') + 1),
              "[native] process-start version=2.3.5 os=linux arch=x86_64 exe=" + tovalin_exe());
    EXPECT_TRUE(line.ends_with("/tovalin-desktop")) << line;

    // The process keeps its executable's name (only the other threads are named), so ps, top and
    // pgrep -x find it.
    EXPECT_EQ(read_text("/proc/" + std::to_string(app.pid()) + "/comm"), "tovalin-desktop\n");
    std::string found;
    if (FILE* pipe = ::popen("pgrep -x tovalin-desktop", "r")) {
        char buf[64];
        while (std::fgets(buf, sizeof buf, pipe)) found += buf;
        ::pclose(pipe);
    }
    EXPECT_NE(("\n" + found).find("\n" + std::to_string(app.pid()) + "\n"), std::string::npos) << found;

    auto context = make_application_context();
    for (const auto& w : context.windows) {
        SCOPED_TRACE(w.label);
        std::optional<XWindowInfo> info;
        ASSERT_TRUE(eventually([&] { return (info = x_window_titled(app.pid(), w.title)).has_value(); }, 10s));
        if (w.label == "control-panel") {
            ASSERT_TRUE(eventually([&] { return x_window_titled(app.pid(), w.title)->mapped; }, 10s));
            info = x_window_titled(app.pid(), w.title);
        }
        EXPECT_EQ(info->mapped, w.label == "control-panel");
        EXPECT_EQ(info->width, w.width);
        EXPECT_EQ(info->height, w.height);
    }

    // The close button hides the control panel; the process keeps running.
    auto panel = x_window_titled(app.pid(), context.window("control-panel")->title);
    ASSERT_TRUE(x_request_close(panel->id));
    EXPECT_TRUE(eventually([&] { return !x_window_titled(app.pid(), panel->title)->mapped; }, 10s));
    EXPECT_TRUE(app.running());

    // A second launch hands the reopen request to the running process and exits.
    ChildProcess second({tovalin_exe()});
    EXPECT_EQ(second.wait(20s), 0);
    EXPECT_TRUE(eventually([&] { return x_window_titled(app.pid(), panel->title)->mapped; }, 10s));
    EXPECT_TRUE(app.running());

    app.terminate();
    app.wait(10s);
}

TEST(AppProcess, WebDriverAttachesAndReadsTheControlPanelTitle) {
    if (!std::filesystem::exists(kWebKitDriver)) GTEST_SKIP() << "webkit2gtk-driver is not installed";
    TempHome home;
    int port = free_tcp_port();
    ChildProcess driver({kWebKitDriver, "--port=" + std::to_string(port)});
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(eventually([&] { return !webdriver_http("GET", base + "/status").contains("curl_error"); }, 10s));

    Json caps = {
        {"capabilities",
         {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", tovalin_exe()}, {"args", {"--automation"}}}}}}}}};
    auto session = webdriver_http("POST", base + "/session", caps.dump());
    ASSERT_TRUE(session.contains("value") && session["value"].contains("sessionId")) << session.dump();
    std::string id = session["value"]["sessionId"];
    auto title = webdriver_http("GET", base + "/session/" + id + "/title");
    EXPECT_EQ(title["value"], "Tovalin") << title.dump();
    webdriver_http("DELETE", base + "/session/" + id);
    end_driver_children(driver.pid(), 10s);
    driver.terminate();
    driver.wait(10s);
    // The program the driver started must not outlive the test: it holds the test's output open.
    kill_processes_of(tovalin_exe(), home.path().string());
}
