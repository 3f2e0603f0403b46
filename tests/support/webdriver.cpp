/*
 * Drives a browser session over the WebDriver HTTP protocol, using blocking curl requests with
 * JSON bodies. A session is created by its constructor and named by the id in the reply; later
 * commands put that id in their URL. Scripts, element lookups and calls to the page's own command
 * bridge all go through the same request function. An attached driver starts its own driver
 * process, waits for it to answer and then retries until a session opens.
 */
#include "support/webdriver.hpp"

#include <curl/curl.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "support/process.hpp"

namespace tovalin::testing {

namespace {

// Curl takes a count other than the one it passed as a write error and aborts the transfer, so the
// full size is returned.
size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// The member of a reply that holds an element's id; find returns an empty string without it.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

}  // namespace

Json webdriver_http(const std::string& method, const std::string& url, const std::string& body) {
    CURL* curl = curl_easy_init();
    std::string reply;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    // Requests bypass any proxy set in the environment, which could not be relied on to reach a
    // driver on the local machine.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Curl keeps a pointer to the body and does not copy it, so the string must live until the
    // transfer ends.
    if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Only a failed transfer gives curl_error. An HTTP error status still returns the driver's
    // JSON, and a body that is not JSON returns a discarded value instead of throwing.
    if (rc != CURLE_OK) return Json{{"curl_error", curl_easy_strerror(rc)}};
    return Json::parse(reply, nullptr, false);
}

// The wait ends at the timeout even if children remain, and the caller is not told.
void end_driver_children(pid_t driver, std::chrono::milliseconds timeout) {
    for (pid_t child : children_of(driver)) ::kill(child, SIGTERM);
    eventually([&] { return children_of(driver).empty(); }, timeout);
}

WebDriverSession::WebDriverSession(std::string base, const std::string& binary)
    : WebDriverSession(std::move(base), Json{{"binary", binary}, {"args", {"--automation"}}}) {}

WebDriverSession::WebDriverSession(std::string base, const Json& browser_options) : m_base(std::move(base)) {
    Json caps = {{"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", browser_options}}}}}};
    // The whole reply is kept, so that a refused session can be explained. The id then stays
    // empty, and close has nothing to delete.
    m_created = webdriver_http("POST", m_base + "/session", caps.dump());
    if (m_created.contains("value") && m_created["value"].contains("sessionId"))
        m_id = m_created["value"]["sessionId"].get<std::string>();
}

WebDriverSession::~WebDriverSession() {
    close();
}

void WebDriverSession::close() {
    if (m_id.empty()) return;
    webdriver_http("DELETE", m_base + "/session/" + m_id);
    // Clearing the id makes a second close, such as the destructor's after an explicit one, do
    // nothing.
    m_id.clear();
}

Json WebDriverSession::get(const std::string& path) {
    return webdriver_http("GET", m_base + "/session/" + m_id + path);
}

Json WebDriverSession::post(const std::string& path, const Json& body) {
    return webdriver_http("POST", m_base + "/session/" + m_id + path, body.dump());
}

// When the transfer fails the reply has no "value", so the result is null; until relies on this to
// keep trying.
Json WebDriverSession::script(const std::string& body, const Json& args) {
    return post("/execute/sync", {{"script", body}, {"args", args}})["value"];
}

Json WebDriverSession::script_async(const std::string& body, const Json& args) {
    return post("/execute/async", {{"script", body}, {"args", args}})["value"];
}

std::string WebDriverSession::find(const std::string& css) {
    Json reply = post("/element", {{"using", "css selector"}, {"value", css}});
    // A failed lookup also has an object under "value", one that describes the error, so the
    // element key itself has to be checked.
    if (!reply.contains("value") || !reply["value"].is_object() || !reply["value"].contains(kElementKey)) return "";
    return reply["value"][kElementKey].get<std::string>();
}

Json WebDriverSession::click(const std::string& element) {
    return post("/element/" + element + "/click", Json::object());
}

Json WebDriverSession::send_keys(const std::string& element, const std::string& text) {
    return post("/element/" + element + "/value", {{"text", text}});
}

// The condition must be a JavaScript expression, since it is placed inside Boolean(...). One that
// throws, perhaps because the page is not ready, counts as false and is tried again.
bool WebDriverSession::until(const std::string& condition, std::chrono::milliseconds timeout) {
    return eventually(
        [&] {
            Json v = script("try { return Boolean(" + condition + "); } catch (e) { return false; }");
            return v.is_boolean() && v.get<bool>();
        },
        timeout);
}

// The driver adds its completion callback as the last argument, after cmd and args. An undefined
// result becomes null because JSON would drop the member, so success always has "ok" and a
// rejection has "error".
Json WebDriverSession::invoke(const std::string& cmd, const Json& args) {
    return script_async(
        "const done = arguments[arguments.length - 1];"
        "window.__TOVALIN_IPC__.invoke(arguments[0], arguments[1]).then((v) => done({ok: v ?? null}), (e) => "
        "done({error: String(e && e.message ? e.message : e)}));",
        Json::array({cmd, args}));
}

// The port is chosen first because both the driver's command line and the base URL contain it.
AttachedDriver::AttachedDriver(const std::string& driver_exe, int inspector_port)
    : m_port(free_tcp_port()),
      m_driver(
          {driver_exe, "--port=" + std::to_string(m_port), "--target=127.0.0.1:" + std::to_string(inspector_port)}),
      m_base("http://127.0.0.1:" + std::to_string(m_port)) {}

::testing::AssertionResult AttachedDriver::open_session() {
    using namespace std::chrono_literals;
    // Any HTTP reply counts as an answer, whatever its status; only a failed transfer means the
    // driver is not listening yet.
    if (!eventually([&] { return !webdriver_http("GET", m_base + "/status").contains("curl_error"); }, 10s))
        return ::testing::AssertionFailure() << "the driver did not answer";
    if (!eventually(
            [&] {
                // Each attempt replaces the previous session object, so after a timeout the
                // message shows the last refusal.
                m_session = std::make_unique<WebDriverSession>(m_base, Json::object());
                return m_session->ok();
            },
            30s))
        return ::testing::AssertionFailure() << m_session->created().dump();
    return ::testing::AssertionSuccess();
}

}  // namespace tovalin::testing
