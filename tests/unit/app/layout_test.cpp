// The layering rules of the source tree: core includes neither the application nor the
// platform; the platform includes no application header and names no window; the handle
// includes only what sits below it; only the program's roof includes the program; the media
// layer is pure; and the folders' include graph has no loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/config.hpp"

namespace tovalin {
namespace {

namespace fs = std::filesystem;

// TOVALIN_SOURCE_DIR has to be defined by the build. The path is put together once, on the first
// call.
const fs::path& src_dir() {
    static const fs::path src = fs::path(TOVALIN_SOURCE_DIR) / "src";
    return src;
}

struct Violation {
    std::string file, what;
};

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool is_source(const fs::path& path) {
    auto ext = path.extension();
    return ext == ".cpp" || ext == ".hpp";
}

// Runs the check on the text of each regular file below the folder, whatever its extension, and
// keeps the path with the reason the check returned. An empty optional means the file passed.
std::vector<Violation> scan(const fs::path& folder,
                            const std::function<std::optional<std::string>(const std::string&)>& check) {
    std::vector<Violation> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        if (auto what = check(read_text(entry.path()))) out.push_back({entry.path().string(), *what});
    }
    return out;
}

// The top folders a text includes ("core" for #include "core/json.hpp").
std::vector<std::string> included_folders(const std::string& text) {
    // The slash is part of the pattern, so a quoted include without a folder gives nothing, and
    // neither does one in angle brackets. The capture stops at the first slash:
    // "platform/memory/memory_shell.hpp" gives "platform".
    static const std::regex include(R"re(#include "([a-z0-9_]+)/)re");
    std::vector<std::string> out;
    for (std::sregex_iterator it(text.begin(), text.end(), include), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
}

// Stops at the first folder that is not allowed, so a file is reported once even if it breaks the
// rule in several places.
std::optional<std::string> project_include_outside(const std::string& text, const std::vector<std::string>& allowed) {
    for (const auto& top : included_folders(text))
        if (std::find(allowed.begin(), allowed.end(), top) == allowed.end()) return "includes " + top + "/";
    return std::nullopt;
}

void expect_includes_only(const std::string& folder, const std::vector<std::string>& allowed) {
    auto found = scan(src_dir() / folder, [&](const std::string& t) { return project_include_outside(t, allowed); });
    for (const auto& v : found) ADD_FAILURE() << v.file << ": " << v.what;
}

// A folder must list itself, because its files include each other by their full path from the
// source root.
TEST(Layout, EachFoundationIncludesOnlyWhatSitsBelowIt) {
    expect_includes_only("core", {"core"});
    expect_includes_only("platform", {"core", "platform"});
    expect_includes_only("media", {"core", "media"});
    expect_includes_only("app", {"app", "core", "platform"});
}

// The label is searched for with its quotes, so a label x is found as "x" but not inside "xy" or
// in plain prose.
TEST(Layout, ThePlatformNamesNoWindow) {
    auto found = scan(src_dir() / "platform", [](const std::string& t) -> std::optional<std::string> {
        for (auto label : kWindowLabels)
            if (t.find("\"" + std::string(label) + "\"") != std::string::npos) return "names " + std::string(label);
        return std::nullopt;
    });
    for (const auto& v : found) ADD_FAILURE() << v.file << ": " << v.what;
}

TEST(Layout, OnlyTheProgramAndMainIncludeTheProgram) {
    for (const auto& entry : fs::recursive_directory_iterator(src_dir())) {
        if (!entry.is_regular_file() || !is_source(entry.path())) continue;
        auto relative = fs::relative(entry.path(), src_dir());
        // The first component of the relative path is the top folder. The comparison with main.cpp
        // is on the whole relative path, so a main.cpp in a subfolder is still checked.
        if (*relative.begin() == "program" || relative == "main.cpp") continue;
        auto folders = included_folders(read_text(entry.path()));
        EXPECT_EQ(std::count(folders.begin(), folders.end(), "program"), 0) << relative.string();
    }
}

// Depth-first search for a cycle in the graph of folders (an edge: a file of one includes a
// header of the other); returns it as "a -> b -> a", or nothing.
std::optional<std::string> find_loop(const std::map<std::string, std::set<std::string>>& edges) {
    // Looking up an unseen folder inserts it with 0, which is why the tests on this map need no
    // separate check for presence.
    std::map<std::string, int> state;  // 0 unseen, 1 on the path, 2 done
    std::vector<std::string> path;
    std::function<std::optional<std::string>(const std::string&)> visit =
        [&](const std::string& node) -> std::optional<std::string> {
        state[node] = 1;
        path.push_back(node);
        // A folder that is included but includes no other has no entry of its own. It is a leaf
        // and goes straight to done.
        if (auto it = edges.find(node); it != edges.end()) {
            for (const auto& next : it->second) {
                // Meeting a folder that is still on the path closes a loop. The text starts at
                // that folder rather than at the root of the search: with the path a, b, c and
                // next = b it becomes "b -> c -> b".
                if (state[next] == 1) {
                    std::string loop;
                    for (auto at = std::find(path.begin(), path.end(), next); at != path.end(); ++at)
                        loop += *at + " -> ";
                    return loop + next;
                }
                // A folder marked done was searched to the end without finding a loop, so it is
                // not entered again when another folder includes it.
                if (state[next] == 0)
                    if (auto loop = visit(next)) return loop;
            }
        }
        path.pop_back();
        state[node] = 2;
        return std::nullopt;
    };
    // One start may not reach the whole graph, so each folder still unseen gets a search of its
    // own.
    for (const auto& [node, _] : edges)
        if (state[node] == 0)
            if (auto loop = visit(node)) return loop;
    return std::nullopt;
}

TEST(Layout, TheFolderIncludeGraphHasNoLoop) {
    std::map<std::string, std::set<std::string>> edges;
    for (const auto& entry : fs::recursive_directory_iterator(src_dir())) {
        if (!entry.is_regular_file() || !is_source(entry.path())) continue;
        auto relative = fs::relative(entry.path(), src_dir());
        if (relative == "main.cpp") continue;
        auto from = relative.begin()->string();
        // Includes within the same folder are left out, since they would make that folder a loop
        // by itself.
        for (const auto& to : included_folders(read_text(entry.path())))
            if (to != from) edges[from].insert(to);
    }
    // An empty graph has no loop either, so without this line the test would pass if no include
    // had been recognised.
    ASSERT_FALSE(edges.empty());
    auto loop = find_loop(edges);
    EXPECT_FALSE(loop) << *loop;
}

// In the first graph c is reached twice, through b and directly from a, which must not count as a
// loop. In the second, a leads into the loop without being part of it, so it is missing from the
// text.
TEST(Layout, TheLoopFinderFindsALoopAndOnlyALoop) {
    EXPECT_FALSE(find_loop({{"a", {"b", "c"}}, {"b", {"c"}}}));
    EXPECT_EQ(find_loop({{"a", {"b"}}, {"b", {"c"}}, {"c", {"b"}}}), "b -> c -> b");
}

}  // namespace
}  // namespace tovalin
