#include "support/keyring_app.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "auth/session.hpp"

namespace tovalin::testing {

// Problems are recorded with ADD_FAILURE because the fatal ASSERT macros cannot be used in a
// constructor; the test therefore goes on after a failure. An entry left by an earlier run is
// removed before the new token is written.
SavedSignIn::SavedSignIn(standin::AccountService& accounts) : m_store(platform::make_libsecret_store()) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) ADD_FAILURE() << "keyring tests need their own session bus";
    if (!std::getenv("DISPLAY")) ADD_FAILURE() << "the real program needs an X display";
    (void)m_store->remove(bearer_token_entry(), {});
    m_token = accounts.issue_token();
    if (!m_store->write(bearer_token_entry(), m_token, {})) ADD_FAILURE() << "no keyring";
}

SavedSignIn::~SavedSignIn() {
    (void)m_store->remove(bearer_token_entry(), {});
}

std::unique_ptr<ChildProcess> start_program_on(const std::string& origin, int inspector_port,
                                               const std::filesystem::path& debug_file,
                                               std::vector<std::string> extra_env) {
    std::vector<std::string> env = {"TOVALIN_DEBUG=1", "TOVALIN_WEB_API_ORIGIN=" + origin,
                                    "TOVALIN_CDN_ORIGIN=" + origin,
                                    "TOVALIN_UPDATE_FEED=" + origin + "/download/desktop/latest.json",
                                    "WEBKIT_INSPECTOR_SERVER=127.0.0.1:" + std::to_string(inspector_port)};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    // The shell is there only to append standard error to the file. exec replaces it, so the child
    // process is the program itself, and passing both paths as $0 and $1 spares them any quoting.
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" --automation 2>>\"$1\"", TOVALIN_TEST_2_3_6_EXE,
                                 debug_file.string()},
        std::move(env));
}

}  // namespace tovalin::testing
