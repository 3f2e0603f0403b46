#pragma once
// The stand-in's account service: the sign-in page that sends the browser back to the app's
// loopback callback, the token exchange with its proof-key check, the session check and the
// sign-out. Codes are single-use; tokens live until signed out.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "standin/standin.hpp"

namespace tovalin::standin {

struct AccountUser {
    std::string id;
    std::string name;
    std::string email;
    std::optional<std::string> image;
    std::optional<std::string> role;
};

AccountUser sample_account();

class AccountService {
public:
    // How the sign-in page answers a valid request.
    enum class CallbackMode {
        normal,       // 302 to the callback with the code and the state
        wrong_state,  // 302 with a state that is not the one sent
        no_code,      // 302 with the state only
        no_redirect   // 200 with a page and no redirect
    };

    // Adds the routes to `server`; the service must outlive the server's use of them.
    AccountService(StandIn& server, AccountUser user);

    void set_user(AccountUser user);
    void set_callback_mode(CallbackMode mode);
    // Every sign-in from now on hands out this token (the development run's sample library
    // expects one fixed bearer); empty: a new random token each time.
    void set_sign_in_token(std::string token);
    // A session token for the current user, as if it had signed in before.
    std::string issue_token();
    bool token_valid(const std::string& token) const;
    std::size_t codes_issued() const;

private:
    struct PendingCode {
        std::string state;
        std::string challenge;
    };
    Reply sign_in_page(const RecordedRequest& request);
    Reply exchange(const RecordedRequest& request);
    Reply get_session(const RecordedRequest& request);
    Reply sign_out(const RecordedRequest& request);
    std::optional<std::string> bearer_of(const RecordedRequest& request) const;

    mutable std::mutex m_mutex;
    AccountUser m_user;
    CallbackMode m_mode = CallbackMode::normal;
    std::map<std::string, PendingCode> m_codes;
    std::set<std::string> m_tokens;
    std::size_t m_codes_issued = 0;
    std::string m_sign_in_token;
};

}  // namespace tovalin::standin
