#pragma once
// The browser sign-in: the proof key (state, verifier, S256 challenge), the sign-in page URL and
// `start_account_login`, which fences older attempts, starts the callback listener and asks the
// system's URL opener to show the page.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "auth/listener.hpp"
#include "core/result.hpp"

namespace tovalin {

class App;

// `length` characters drawn uniformly (rejection sampling) from the 66 unreserved characters
// of RFC 3986, from the system's secure random source.
std::string random_state_string(std::size_t length);
// Base64url without padding of the SHA-256 digest of the verifier: 43 characters.
std::string pkce_challenge(std::string_view verifier);
std::string sign_in_page_url(std::string_view web_origin, std::string_view state, std::string_view challenge,
                             std::uint16_t port);

asio::awaitable<Status> start_account_login(App& app);

}  // namespace tovalin
