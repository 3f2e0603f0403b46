// The layering rules of the source tree: core includes neither the application nor the
// platform; the platform includes no application header and names no window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/config.hpp"

namespace tovalin {
namespace {

namespace fs = std::filesystem;

struct Violation {
    std::string file, what;
};

std::vector<Violation> scan(const fs::path& folder,
                            const std::function<std::optional<std::string>(const std::string&)>& check) {
    std::vector<Violation> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        if (auto what = check(text.str())) out.push_back({entry.path().string(), *what});
    }
    return out;
}

std::optional<std::string> project_include_outside(const std::string& text, const std::vector<std::string>& allowed) {
    static const std::regex include(R"re(#include "([^"/]+)/)re");
    for (std::sregex_iterator it(text.begin(), text.end(), include), end; it != end; ++it) {
        auto top = (*it)[1].str();
        if (std::find(allowed.begin(), allowed.end(), top) == allowed.end()) return "includes " + (*it)[0].str();
    }
    return std::nullopt;
}

TEST(Layout, CoreAndPlatformIncludeOnlyWhatSitsBelowThem) {
    const fs::path src = fs::path(TOVALIN_SOURCE_DIR) / "src";
    auto core = scan(src / "core", [](const std::string& t) { return project_include_outside(t, {"core"}); });
    for (const auto& v : core) ADD_FAILURE() << v.file << ": " << v.what;
    auto platform = scan(src / "platform", [](const std::string& t) {
        return project_include_outside(t, {"core", "platform"});
    });
    for (const auto& v : platform) ADD_FAILURE() << v.file << ": " << v.what;
}

TEST(Layout, ThePlatformNamesNoWindow) {
    const fs::path src = fs::path(TOVALIN_SOURCE_DIR) / "src";
    auto found = scan(src / "platform", [](const std::string& t) -> std::optional<std::string> {
        for (auto label : kWindowLabels)
            if (t.find("\"" + std::string(label) + "\"") != std::string::npos) return "names " + std::string(label);
        return std::nullopt;
    });
    for (const auto& v : found) ADD_FAILURE() << v.file << ": " << v.what;
}

}  // namespace
}  // namespace tovalin
