#pragma once
// The account API calls of the session: the token exchange of a browser sign-in, the check of
// a saved session at start-up and the remote sign-out, with the "set-auth-token" rule by which
// the service hands out a fresh bearer token.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/listener.hpp"
#include "auth/session.hpp"
#include "core/http/client.hpp"

namespace tovalin {

// The first "set-auth-token" header when every byte is visible ASCII or a tab; a blank value
// counts as none.
std::optional<std::string> fresh_token_header(const HeaderMap& headers);
// "401 Unauthorized"; "599 <unknown status code>" for a code without a standard phrase.
std::string http_status_text(std::uint16_t status);

// The reply of a token exchange: the bearer (the header's token first) and the user, or the
// message of the error state.
struct SignedInAccount {
    std::string bearer;
    SessionUser user;
};
Result<SignedInAccount> read_token_exchange_reply(const HttpResult& result, std::string_view url,
                                                  std::string_view origin);

// What a session check decided.
struct SessionCheck {
    enum class Kind { confirmed, rejected, unverified };
    Kind kind = Kind::unverified;
    std::optional<SessionUser> user;
    std::optional<std::string> fresh_token;
};
SessionCheck read_session_reply(const HttpResult& result);

// What the start-up network stage knows of a check it runs: the account generation and the
// token the check sent (both set under the session gate), and whether the stage gave up on it.
struct StartupSessionCheck {
    std::optional<std::uint64_t> generation;
    std::optional<std::string> token;
    bool abandoned = false;
};

// Checks the loaded bearer token with the service (at most once per process, at start-up) and
// applies the answer, unless the account changed meanwhile or the stage gave up on the check. A
// check that runs past its limit counts as unverified.
asio::awaitable<void> verify_startup_session(App& app, std::shared_ptr<StartupSessionCheck> check = nullptr);
// The stage gives up on a check still in flight: its late answer is dropped, and a saved session
// whose generation and token are unchanged is published unverified (token kept), as when the
// service cannot be reached.
void abandon_startup_session_check(App& app, StartupSessionCheck& check);
// Signs out locally, then tells the service with the old token; never fails.
asio::awaitable<void> sign_out_account(App& app);
// Exchanges a callback's code for a bearer token and signs in, if the attempt is still current.
asio::awaitable<void> exchange_sign_in_code(App& app, std::shared_ptr<const std::string> verifier,
                                            std::uint64_t generation, CallbackOutcome outcome);

}  // namespace tovalin

namespace tovalin {
// The keychain load, then the session check when a token was loaded, without the start-up
// network stage's bounds (the keyring tests drive the account half alone with it).
asio::awaitable<void> restore_session_at_startup(App& app);
}  // namespace tovalin
