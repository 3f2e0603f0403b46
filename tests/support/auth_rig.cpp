/*
 * Connects the assembled app to a local account service and plays the browser for sign-in. The
 * constructor starts the server first, because the service origins need its address, then gives
 * the app its opener, secret store, clock and auth controller. Tests trigger a sign-in, pump the
 * shell with wait_for(), and then compare the recorded events, browser visits and server requests.
 */
#include "support/auth_rig.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "auth/commands.hpp"
#include "program/bridge/dispatcher.hpp"
#include "web_api/service_origins.hpp"

namespace tovalin::testing {

namespace {

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    // libcurl aborts the transfer if the callback reports fewer bytes than it was given.
    return size * n;
}

}  // namespace

Status CurlBrowser::open(std::string_view url) {
    Visit visit;
    CURL* curl = curl_easy_init();
    // A string_view need not end in a null byte, which libcurl requires of the URL.
    std::string target(url);
    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // An empty proxy string also overrides the proxy variables of the environment, so loopback
    // requests go straight to the server.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &visit.body);
    CURLcode rc = curl_easy_perform(curl);
    // A failed fetch is kept in the visit and not returned, so tests look at `error`; `status`
    // stays 0 if no response came.
    if (rc != CURLE_OK) visit.error = curl_easy_strerror(rc);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &visit.status);
    curl_easy_cleanup(curl);
    // Locked only after the transfer, so visits() can be read while a fetch is still running.
    std::lock_guard lock(m_mutex);
    m_visits.push_back(visit);
    return {};
}

std::vector<CurlBrowser::Visit> CurlBrowser::visits() const {
    std::lock_guard lock(m_mutex);
    return m_visits;
}

AuthTimings fast_auth_timings() {
    AuthTimings t;
    // Longer than wait_for()'s default 15 s, while the 300 ms read limit fits into it 50 times. A
    // test that waits for this deadline needs its own timings or a longer timeout.
    t.listener_deadline = std::chrono::seconds(120);
    t.callback_read_timeout = std::chrono::milliseconds(300);
    t.accept_poll = std::chrono::milliseconds(10);
    t.keychain_under_gate = std::chrono::seconds(5);
    t.keychain_elsewhere = std::chrono::seconds(10);
    // No one answers a keyring's unlock prompt in the tests.
    t.keychain_unlock_prompt = std::chrono::seconds(5);
    t.verification_limit = std::chrono::seconds(10);
    return t;
}

AuthRig::AuthRig(std::unique_ptr<platform::SecretStore> secret_store, AuthTimings timings, platform::SecretItem entry,
                 std::unique_ptr<platform::UrlOpener> opener, MonotonicClock clock)
    : item(entry) {
    if (auto started = server.start(); !started) ADD_FAILURE() << started.error();
    accounts = std::make_unique<standin::AccountService>(server, standin::sample_account());
    ServiceOrigins origins{server.origin(), server.origin(), server.url("/download/desktop/latest.json")};
    harness.app.manage(std::make_unique<ServiceOrigins>(origins));
    if (!opener) {
        auto curl = std::make_unique<CurlBrowser>();
        // The app owns the opener from here on; `browser` only borrows it, as `store` and `auth`
        // borrow theirs.
        browser = curl.get();
        opener = std::move(curl);
    }
    harness.app.manage<platform::UrlOpener>(std::move(opener));
    store = &harness.app.manage<platform::SecretStore>(std::move(secret_store));
    if (!clock) clock = [] { return std::chrono::steady_clock::now(); };
    auth = &manage_auth_controller(harness.app, std::make_unique<AuthController>(timings, entry, std::move(clock)));
    register_commands(harness.app, declare_auth_commands);
    harness.create_windows();
}

AuthRig::~AuthRig() {
    // Nothing of the session may reach the stand-in once it is gone.
    auth->cancel_active_login();
    server.stop();
}

bool AuthRig::wait_for(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is checked again after each drain and before the deadline, so work done in the
    // last round still counts.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        harness.shell.drain(10);
    }
    // Runs what is already queued without waiting, so events posted together with the change are
    // recorded before the test looks.
    harness.shell.drain(0);
    return true;
}

std::vector<Json> AuthRig::account_events() const {
    std::vector<Json> out;
    for (const auto& e : harness.shell.events())
        if (e.name == kAccountStateChangedEvent) out.push_back(e.payload);
    return out;
}

std::vector<std::string> AuthRig::account_statuses() const {
    std::vector<std::string> out;
    for (const auto& e : account_events()) out.push_back(e["status"].get<std::string>());
    return out;
}

std::vector<standin::RecordedRequest> AuthRig::requests_to(std::string_view path) const {
    std::vector<standin::RecordedRequest> out;
    // Compares the whole path, so "/a" does not match "/a/b".
    for (auto& r : server.requests())
        if (r.path == path) out.push_back(r);
    return out;
}

}  // namespace tovalin::testing
