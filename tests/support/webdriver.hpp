#pragma once
// A small WebDriver client for driving the real program through WebKitWebDriver: plain HTTP
// calls, and a session with script execution and element commands.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/json.hpp"
#include "support/process.hpp"

namespace tovalin::testing {

// Where webkit2gtk-driver installs WebKitWebDriver; the tests that drive the program skip without it.
inline constexpr const char* kWebKitDriver = "/usr/bin/WebKitWebDriver";

// One HTTP call with a JSON body; {"curl_error": …} when the call itself failed.
Json webdriver_http(const std::string& method, const std::string& url, const std::string& body = "");

// Ends the programs a driver started (its child processes) and waits until they are gone: a
// program left running would take the next launch's place as the single instance.
void end_driver_children(pid_t driver, std::chrono::milliseconds timeout);

class WebDriverSession {
public:
    // Opens a session on the driver at `base` that starts `binary` with --automation.
    WebDriverSession(std::string base, const std::string& binary);
    // Opens a session with these "webkitgtk:browserOptions" (targetAddr and targetPort: attach to
    // a program the test started with --automation and WEBKIT_INSPECTOR_SERVER).
    WebDriverSession(std::string base, const Json& browser_options);
    ~WebDriverSession();
    WebDriverSession(const WebDriverSession&) = delete;
    WebDriverSession& operator=(const WebDriverSession&) = delete;

    bool ok() const { return !m_id.empty(); }
    const Json& created() const { return m_created; }
    Json get(const std::string& path);
    Json post(const std::string& path, const Json& body);
    // The value of a synchronous script (`return …`).
    Json script(const std::string& body, const Json& args = Json::array());
    // The value a script hands to its callback (the last argument).
    Json script_async(const std::string& body, const Json& args = Json::array());
    // The element reference of the first match of a CSS selector, or "" when there is none.
    std::string find(const std::string& css);
    Json click(const std::string& element);
    Json send_keys(const std::string& element, const std::string& text);
    // Polls a script until it returns true.
    bool until(const std::string& condition, std::chrono::milliseconds timeout);
    // Calls a command through the page's bridge: {"ok": value} or {"error": its text}.
    Json invoke(const std::string& cmd, const Json& args = Json::object());
    void close();

private:
    std::string m_base;
    std::string m_id;
    Json m_created;
};

// A WebKitWebDriver on a free port that attaches to a program the test started (which stays the
// test's child) with --automation and WEBKIT_INSPECTOR_SERVER=127.0.0.1:<inspector_port>.
class AttachedDriver {
public:
    AttachedDriver(const std::string& driver_exe, int inspector_port);

    // Waits up to 10 s for the driver to answer, then up to 30 s for a session on the program.
    ::testing::AssertionResult open_session();
    WebDriverSession& session() { return *m_session; }
    // Closes the session (before the program is ended).
    void end_session() { m_session.reset(); }

private:
    int m_port;
    ChildProcess m_driver;
    std::string m_base;
    std::unique_ptr<WebDriverSession> m_session;
};

}  // namespace tovalin::testing
