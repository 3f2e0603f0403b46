#pragma once
// A signed-out application wired to the stand-in's account service over loopback HTTP: the
// in-memory shell, a secret store of the test's choice, short session time limits and a URL
// opener that plays the browser (libcurl, following redirects).
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "auth/session.hpp"
#include "platform/url_opener.hpp"
#include "standin/account_service.hpp"
#include "standin/standin.hpp"
#include "support/app_harness.hpp"

namespace tovalin::testing {

// Fetches the URL as a browser would: GET, following redirects; keeps what it got.
class CurlBrowser : public platform::UrlOpener {
public:
    Status open(std::string_view url) override;
    struct Visit {
        long status = 0;
        std::string body;
        std::string error;
    };
    std::vector<Visit> visits() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Visit> m_visits;
};

// Time limits short enough for tests that need them to pass.
AuthTimings fast_auth_timings();

class AuthRig {
public:
    // `opener` replaces the curl browser (`browser` is then null); `clock` the account data
    // caches' monotonic clock.
    explicit AuthRig(std::unique_ptr<platform::SecretStore> store, AuthTimings timings = fast_auth_timings(),
                     platform::SecretItem item = bearer_token_entry(),
                     std::unique_ptr<platform::UrlOpener> opener = nullptr, MonotonicClock clock = {});
    ~AuthRig();

    // Runs main-thread work until `condition` holds (false after 15 s).
    bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // The payloads of "account-state-changed", in the order the pages got them.
    std::vector<Json> account_events() const;
    std::vector<std::string> account_statuses() const;
    AuthSnapshot::Status status() const { return auth->auth_snapshot().status; }
    std::vector<standin::RecordedRequest> requests_to(std::string_view path) const;

    AppHarness harness;
    standin::StandIn server;
    std::unique_ptr<standin::AccountService> accounts;
    CurlBrowser* browser = nullptr;
    platform::SecretStore* store = nullptr;
    AuthController* auth = nullptr;
    platform::SecretItem item;
};

}  // namespace tovalin::testing
