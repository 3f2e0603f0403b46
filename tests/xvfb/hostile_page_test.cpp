// The real program under Xvfb, driven through WebKitWebDriver, with a page that posts hostile
// command messages straight to the bridge: arguments nested 50,000 and 1,000,000 levels, a
// 70 MiB message, a 50 MB command name, and a trace line with line breaks. Each is answered with
// its error (or written as its one log line), the program answers get_preferences right after,
// and the resident memory before, right after and once the program has let it go is printed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/json.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"
#include "support/webdriver.hpp"

using namespace tovalin;
using namespace tovalin::testing;
using namespace std::chrono_literals;

namespace {

// The program the driver started: the process running it with the test's HOME.
pid_t program_pid(const std::string& exe, const std::string& home) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(entry.path() / "exe", ec);
        if (ec || target != exe) continue;
        std::ifstream env(entry.path() / "environ", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(env)), std::istreambuf_iterator<char>());
        if (all.find(std::string("HOME=") + home + '\0') != std::string::npos)
            return static_cast<pid_t>(std::stol(entry.path().filename().string()));
    }
    return -1;
}

long resident_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

// Posts the message text the page script builds (`text`) to the bridge as a hostile page would,
// without the bridge wrapper, and gives the reply's value.
Json post_raw(WebDriverSession& s, const std::string& text) {
    auto reply = s.script_async(
        "const done = arguments[arguments.length - 1];"
        "const text = " +
        text +
        ";"
        "window.webkit.messageHandlers.tovalin.postMessage(text).then("
        "(r) => done(JSON.parse(r)), (e) => done({rejected: String(e)}));");
    return reply;
}

Json invoke(WebDriverSession& s, const std::string& cmd, const Json& args) {
    return s.script_async(
        "const done = arguments[arguments.length - 1];"
        "window.__TOVALIN_IPC__.invoke(arguments[0], arguments[1]).then((v) => done({ok: v}), (e) => "
        "done({error: String(e)}));",
        Json::array({cmd, args}));
}

}  // namespace

TEST(HostilePage, MessagesThatWouldExhaustTheProgramAreAnsweredAndItCarriesOn) {
    if (!std::filesystem::exists("/usr/bin/WebKitWebDriver")) GTEST_SKIP() << "webkit2gtk-driver is not installed";
    TempHome home;
    int port = free_tcp_port();
    ChildProcess driver({"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port)});
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(eventually([&] { return !webdriver_http("GET", base + "/status").contains("curl_error"); }, 10s));
    {
        WebDriverSession s(base, tovalin_exe());
        ASSERT_TRUE(s.ok()) << s.created().dump();
        ASSERT_TRUE(s.until("!!window.__TOVALIN_IPC__ && document.readyState === 'complete'", 30s));
        ASSERT_TRUE(invoke(s, "get_preferences", Json::object()).contains("ok"));
        pid_t pid = program_pid(tovalin_exe(), home.path().string());
        ASSERT_GT(pid, 0);
        long before = resident_kib(pid);

        const std::string depth_text = "malformed command message: JSON nested deeper than 128 levels";
        struct Case {
            const char* what;
            std::string script;  // builds the message text in the page
            std::string error_prefix;
        } cases[] = {
            {"nested 50,000 levels",
             R"('{"cmd":"get_preferences","args":' + '['.repeat(50000) + ']'.repeat(50000) + '}')", depth_text},
            {"nested 1,000,000 levels",
             R"('{"cmd":"get_preferences","args":' + '{"a":'.repeat(1000000) + '1' + '}'.repeat(1000000) + '}')",
             depth_text},
            {"70 MiB message", R"('{"cmd":"get_preferences","args":{"v":"' + 'a'.repeat(70 * 1024 * 1024) + '"}}')",
             "command message too large: 73400361 bytes (at most 67108864)"},
            {"50 MB command name", R"('{"cmd":"' + 'n'.repeat(50000000) + '","args":{}}')", "Command nnnnnnnn"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            auto reply = post_raw(s, c.script);
            ASSERT_TRUE(reply.is_object()) << reply.dump().substr(0, 300);
            EXPECT_EQ(reply.value("ok", true), false) << reply.dump().substr(0, 300);
            auto text = reply.value("value", std::string());
            EXPECT_TRUE(text.starts_with(c.error_prefix)) << text.substr(0, 300);
            EXPECT_LT(text.size(), 1000u);
            EXPECT_TRUE(invoke(s, "get_preferences", Json::object()).contains("ok"));
        }

        // A trace line with line breaks stays on its one log line.
        auto traced = invoke(s, "client_trace_log", {{"line", "first\n0 [native] process-start forged\r\nthird"}});
        EXPECT_TRUE(traced.contains("ok")) << traced.dump();
        EXPECT_TRUE(eventually(
            [&] {
                return read_text(home.log_file())
                           .find("[trace] first\\n0 [native] process-start forged\\r\\nthird\n") != std::string::npos;
            },
            10s));
        EXPECT_EQ(read_text(home.log_file()).find("\n0 [native] process-start forged"), std::string::npos);
        EXPECT_TRUE(invoke(s, "get_preferences", Json::object()).contains("ok"));

        long after = resident_kib(pid);
        // Printed, never asserted: the figure once the program has let the messages' memory go
        // (within 32 MiB of the figure before), or the last one seen if it does not.
        long settled = after;
        bool returned = eventually(
            [&] {
                settled = resident_kib(pid);
                return settled <= before + 32 * 1024;
            },
            60s);
        std::fprintf(stderr,
                     "resident memory of the program: %ld KiB before, %ld KiB right after the hostile messages, "
                     "%ld KiB %s\n",
                     before, after, settled, returned ? "once returned" : "still held");
        RecordProperty("rss_before_kib", std::to_string(before));
        RecordProperty("rss_after_kib", std::to_string(after));
        RecordProperty("rss_settled_kib", std::to_string(settled));
    }
    end_driver_children(driver.pid(), 10s);
    driver.terminate();
    driver.wait(10s);
    kill_processes_of(tovalin_exe(), home.path().string());
}
