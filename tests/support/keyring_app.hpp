#pragma once
// The real program signed in through a bearer token saved in the real keyring (the keyring
// tests' session bus), against an in-process stand-in, with the web inspector open for
// WebKitWebDriver and its standard error kept in a file.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/secret_store.hpp"
#include "standin/account_service.hpp"
#include "support/process.hpp"

namespace tovalin::testing {

// A token of `accounts` saved where the program reads its sign-in; removed again at the end.
// A missing session bus, display or keyring is a test failure.
class SavedSignIn {
public:
    explicit SavedSignIn(standin::AccountService& accounts);
    ~SavedSignIn();
    SavedSignIn(const SavedSignIn&) = delete;
    SavedSignIn& operator=(const SavedSignIn&) = delete;

    const std::string& token() const { return m_token; }

private:
    std::unique_ptr<platform::SecretStore> m_store;
    std::string m_token;
};

// Starts the development build with --automation on the stand-in at `origin` (web API, content
// network and update feed), debug output appended to `debug_file`, plus `extra_env`.
std::unique_ptr<ChildProcess> start_program_on(const std::string& origin, int inspector_port,
                                               const std::filesystem::path& debug_file,
                                               std::vector<std::string> extra_env = {});

}  // namespace tovalin::testing
