#pragma once
// The stand-in's account service: the sign-in page that sends the browser back to the app's
// loopback callback, the token exchange with its proof-key check, the session check and the
// sign-out; the account's credits and entitlements, the premium pack plan and its checkout,
// whose page (/checkout/{id} on this server) grants the account `premium` when loaded; and the
// catalog actions of each pet it was given (an unknown pet answers 404); and the clip upload:
// POST /api/desktop/action-zip prepares ("uploadUrl" is PUT /uploads/<id> on this server) and
// finalizes ("playableZipUrl" is /media/uploads/<id>.zip on the content network, which then
// serves the bytes put). Codes are single-use; tokens live until signed out and belong to the
// user they were issued for.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
// Two catalog actions, as a JSON array text.
std::string sample_catalog_actions();

// What the service keeps of one account beside its identity.
struct AccountData {
    std::int64_t balance = 120;
    bool ui_visible = true;
    bool premium = false;
};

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

    // Per user id; a user never set has the default AccountData.
    void set_account_data(const std::string& user_id, AccountData data);
    AccountData account_data(const std::string& user_id) const;
    // The catalog of a pet: the JSON text of its "actions" array.
    void set_catalog(const std::string& pet_id, std::string actions_json);
    // The text of a pet's catalog actions array, when it was given one.
    std::optional<std::string> catalog_of(const std::string& pet_id) const;
    // The bodies of the checkout requests received, in order.
    std::vector<std::string> checkout_bodies() const;
    // The user id the request's bearer token was issued for.
    std::optional<std::string> user_of(const RecordedRequest& request) const;

    // The clip upload's steps, each scriptable on its own.
    enum class ZipStep { prepare, put, finalize };
    // A one-shot reply for the next request of `step` (after the bearer check for prepare and
    // finalize), in place of the service's own; several queue up in order.
    void script_action_zip(ZipStep step, Reply reply);
    // The "contentType" of prepare replies; nullopt leaves the member out.
    void set_upload_content_type(std::optional<std::string> content_type);
    // Where finalized uploads are served (the content network); by default this server.
    void serve_uploads_on(StandIn& content_network);
    // The "playableZipUrl" of every finalize answered, in order.
    std::vector<std::string> playable_zip_urls() const;

private:
    struct PendingCode {
        std::string state;
        std::string challenge;
    };
    Reply sign_in_page(const RecordedRequest& request);
    Reply exchange(const RecordedRequest& request);
    Reply get_session(const RecordedRequest& request);
    Reply sign_out(const RecordedRequest& request);
    Reply credits(const RecordedRequest& request);
    Reply entitlements(const RecordedRequest& request);
    Reply checkout(const RecordedRequest& request);
    Reply catalog(const RecordedRequest& request);
    Reply action_zip(const RecordedRequest& request);
    Reply put_upload(const std::string& upload_id, const RecordedRequest& request);
    std::optional<Reply> next_zip_script(ZipStep step);
    std::optional<std::string> bearer_of(const RecordedRequest& request) const;

    mutable std::mutex m_mutex;
    AccountUser m_user;
    CallbackMode m_mode = CallbackMode::normal;
    std::map<std::string, PendingCode> m_codes;
    StandIn* m_server;
    std::map<std::string, std::string> m_tokens;  // token -> user id
    std::map<std::string, AccountData> m_data;
    std::vector<std::string> m_checkout_bodies;
    std::map<std::string, std::string> m_catalogs;
    std::size_t m_checkouts = 0;
    std::size_t m_codes_issued = 0;
    std::string m_sign_in_token;
    std::map<ZipStep, std::deque<Reply>> m_zip_scripts;
    std::optional<std::string> m_upload_content_type = std::string("application/zip");
    std::map<std::string, std::optional<std::string>> m_uploads;  // upload id -> the bytes put
    StandIn* m_content_network;
    std::vector<std::string> m_playable_zip_urls;
    std::size_t m_upload_count = 0;
};

}  // namespace tovalin::standin
