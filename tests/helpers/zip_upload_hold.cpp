// Runs one real clip upload for a test that kills it while its PUT is held by the stand-in.
//   zip_upload_hold PET_ID CLIP_KEY MANIFEST_PATH WEB_API_ORIGIN TOKEN   (HOME/XDG_* as the app's)
#include <cstdio>
#include <string>

#include "action_lifecycle/jobs/zip_upload.hpp"
#include "action_lifecycle/ports.hpp"
#include "app/app.hpp"
#include "app/config.hpp"
#include "core/runtime.hpp"
#include "platform/memory/memory_shell.hpp"
#include "web_api/service_origins.hpp"

namespace {

// An account port that is signed in from start to end with the token of the command line, so the
// upload needs no keyring or sign-in. The generation stays 1, which means the upload cannot see a
// change of account while it runs.
class SignedIn final : public tovalin::ActionAccountPort {
public:
    explicit SignedIn(std::string token) : m_token(std::move(token)) {}
    tovalin::ActionAccountView auth_snapshot() const override { return {true, std::nullopt}; }
    std::uint64_t account_generation() const override { return 1; }
    std::optional<std::string> bearer_token() const override { return m_token; }

private:
    std::string m_token;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace tovalin;
    if (argc != 6) {
        std::fputs("usage: zip_upload_hold PET_ID CLIP_KEY MANIFEST_PATH WEB_API_ORIGIN TOKEN\n", stderr);
        return 2;
    }
    platform::MemoryShell shell;
    Runtime runtime{1, 1};
    ApplicationContext context;
    App app(shell, runtime, context);
    ActionLifecyclePorts ports;
    ports.account = std::make_shared<SignedIn>(argv[5]);
    // The ports and the origins are in the app before the coroutine that is handed the app starts.
    provide_action_lifecycle_ports(app, std::move(ports));
    app.manage(std::make_unique<ServiceOrigins>(ServiceOrigins{argv[4], argv[4], ""}));
    // Blocks the main thread until the coroutine ends on the runtime; an exception it threw comes
    // out of get().
    asio::co_spawn(runtime.io(), run_action_zip_upload(app, argv[1], argv[2], argv[3], std::nullopt), asio::use_future)
        .get();
    std::fputs("upload finished\n", stderr);
    runtime.stop();
    // Reached only when nothing killed the process during the upload, so even a finished upload
    // exits with 1.
    return 1;
}
