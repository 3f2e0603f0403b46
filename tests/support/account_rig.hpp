#pragma once
// The auth rig with a hand-driven monotonic clock for the account data caches, sign-in without
// the browser (a token issued by the stand-in, the session published as signed in) and command
// calls that can be left waiting while the test changes the session.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "support/auth_rig.hpp"

namespace tovalin::testing {

struct ManualClock {
    std::shared_ptr<std::atomic<std::int64_t>> seconds = std::make_shared<std::atomic<std::int64_t>>(0);
    MonotonicClock clock() const {
        return
            [s = seconds] { return std::chrono::steady_clock::time_point(std::chrono::seconds(1000000 + s->load())); };
    }
    void advance(std::int64_t by) { seconds->fetch_add(by); }
};

class AccountRig : public ManualClock, public AuthRig {
public:
    AccountRig();

    // Signs in as `user` with a token the stand-in issued for it.
    void sign_in_as(const standin::AccountUser& user);
    // A command whose answer is collected later with finish().
    std::future<Reply> start(std::string_view command, Json args = Json::object());
    Reply finish(std::future<Reply>& pending);
    // The session changes under a held reply: signs in as "user-b" (`new_sign_in`) or signs out.
    ::testing::AssertionResult change_account(bool new_sign_in);
    std::size_t requests(std::string_view path) const { return requests_to(path).size(); }
    std::string origin() const { return server.origin(); }
};

standin::AccountUser account_user(std::string id);

}  // namespace tovalin::testing
