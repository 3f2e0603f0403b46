#include "support/sample_library_app.hpp"

#include <filesystem>
#include <optional>

#include "standin/library.hpp"

namespace tovalin::testing {

std::unique_ptr<standin::StandIn> serve_sample_library() {
    auto server = std::make_unique<standin::StandIn>();
    auto library =
        standin::load_sample_library(std::filesystem::path(TOVALIN_BINARY_DIR) / "standin-library", "sample-token");
    EXPECT_TRUE(library) << (library ? "" : library.error());
    // EXPECT only records the failure and goes on, so this return keeps the empty result from
    // being used.
    if (!library) return nullptr;
    standin::serve_library(*server, *server, std::move(*library));
    standin::add_update_routes(*server, std::nullopt);
    auto started = server->start();
    EXPECT_TRUE(started) << (started ? "" : started.error());
    if (!started) return nullptr;
    return server;
}

std::vector<std::string> sample_library_app_env(const standin::StandIn& server, int inspector_port) {
    return {"TOVALIN_WEB_API_ORIGIN=" + server.origin(), "TOVALIN_CDN_ORIGIN=" + server.origin(),
            "TOVALIN_UPDATE_FEED=" + server.url("/download/desktop/latest.json"),
            "WEBKIT_INSPECTOR_SERVER=127.0.0.1:" + std::to_string(inspector_port)};
}

}  // namespace tovalin::testing
