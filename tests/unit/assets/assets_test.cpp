/*
 * Checks the built-in asset table and the rules for serving files from disk. Table entries are
 * looked up by key, unpacked and given a type from their extension or leading bytes. For disk
 * files, a requested path is percent-decoded and resolved through its links, and the result must
 * be a regular file inside one of the roots. Sealed folders narrow this further: a path inside one
 * pet's folder may not lead out of that folder. The disk tests build their files in a temporary
 * home.
 */
#include "assets/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "assets/asset_protocol.hpp"
#include "support/temp_home.hpp"

using namespace tovalin;
namespace fs = std::filesystem;

TEST(AssetTable, ServesThePageShellAndRefusesMissingPaths) {
    auto page = load_asset("/index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->mime, "text/html");
    EXPECT_NE(page->body.find("<div id=\"root\"></div>"), std::string::npos);
    EXPECT_FALSE(load_asset("/missing.js").has_value());
    EXPECT_FALSE(load_asset("index.html").has_value());  // keys carry the leading slash

    // Every entry decompresses to its recorded size and names its script with a known type.
    for (std::size_t i = 0; i < kAssetEntryCount; ++i) {
        auto a = load_asset(kAssetEntries[i].key);
        ASSERT_TRUE(a.has_value()) << kAssetEntries[i].key;
        EXPECT_EQ(a->body.size(), kAssetEntries[i].plain_size);
        // The generic type marks a file that neither the extension nor the signature identified,
        // so an asset of a new kind fails here until its type is known.
        EXPECT_NE(a->mime, "application/octet-stream") << kAssetEntries[i].key;
    }
}

TEST(AssetTable, MimeByExtensionOrSignature) {
    struct Case {
        const char* path;
        std::string body;
        const char* mime;
    };
    // The row for /frame.bin has an extension that says nothing, so its type must come from the
    // PNG signature. The WebP body is built with an explicit length of 16, because its NUL bytes
    // would otherwise end the string early.
    const Case cases[] = {
        {"/index.html", "<!doctype html>", "text/html"},
        {"/assets/index-abc.js", "export {}", "text/javascript"},
        {"/assets/index-abc.css", "body{}", "text/css"},
        {"/assets/nunito-latin-400-normal-x.woff2", "wOF2rest", "font/woff2"},
        {"/assets/nunito-latin-400-normal-x.woff", "wOFFrest", "font/woff"},
        {"/brand/title-logo.webp", std::string("RIFF\x10\0\0\0WEBPVP8L", 16), "image/webp"},
        {"/frame.bin", std::string("\x89PNG\r\n\x1a\n", 8), "image/png"},
    };
    for (const auto& c : cases) EXPECT_EQ(mime_for(c.path, c.body), c.mime) << c.path;
}

TEST(AssetProtocol, OnlyFilesInsideTheScope) {
    tovalin::testing::TempHome home;
    auto data = home.data_dir();
    fs::create_directories(data / "pets" / "p1" / "idle");
    std::ofstream(data / "pets" / "p1" / "idle" / "frame 0.webp") << "x";
    fs::create_directories(home.root() / "outside");
    std::ofstream(home.root() / "outside" / "secret.txt") << "secret";
    // Two ways out by link: a linked folder in the middle of a path, and a linked file at its end.
    // Both names lie inside the root while their targets do not.
    fs::create_symlink(home.root() / "outside", data / "pets" / "escape");
    fs::create_symlink(home.root() / "outside" / "secret.txt", data / "pets" / "secret-link.txt");
    std::vector<fs::path> roots{data};

    auto ok = resolve_asset_path((data / "pets/p1/idle/frame%200.webp").string(), roots);
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(ok->filename(), "frame 0.webp");

    // The rows cover plain and percent-encoded parent steps, both links, a path outside the root,
    // a relative path, a missing file and a directory. In the last row %00 decodes to a NUL byte
    // inside the file name.
    const std::string refused[] = {
        (data / "pets/../../../outside/secret.txt").string(),
        (data / "pets/%2E%2E/%2E%2E/%2E%2E/outside/secret.txt").string(),
        (data / "pets/escape/secret.txt").string(),
        (data / "pets/secret-link.txt").string(),
        (home.root() / "outside/secret.txt").string(),
        "relative/path.webp",
        (data / "pets/p1/missing.webp").string(),
        (data / "pets/p1").string(),  // a directory is not a file
        (data / "pets/p1/idle/frame%000.webp").string(),
    };
    for (const auto& path : refused) EXPECT_FALSE(resolve_asset_path(path, roots).has_value()) << path;
}

TEST(AssetProtocol, APetFolderIsAScopeOfItsOwn) {
    tovalin::testing::TempHome home;
    auto data = home.data_dir();
    auto pets = data / "pets";
    fs::create_directories(pets / "p1" / "sit_idle");
    fs::create_directories(pets / "p1" / "lick_paw");
    fs::create_directories(pets / "p2" / "sit_idle");
    fs::create_directories(data / "other");
    for (auto p : {pets / "p1/lick_paw/0000.webp", pets / "p2/sit_idle/0000.webp", data / "other/0000.webp"})
        std::ofstream(p) << "x";
    // Three links in the same folder, told apart by where they lead: to another folder of the same
    // pet, to a different pet, and to the data folder outside pets.
    fs::create_symlink(pets / "p1/lick_paw/0000.webp", pets / "p1/sit_idle/0000.webp");
    fs::create_symlink(pets / "p2/sit_idle/0000.webp", pets / "p1/sit_idle/0001.webp");
    fs::create_symlink(data / "other/0000.webp", pets / "p1/sit_idle/0002.webp");
    // The data folder is the wide scope. Sealing pets makes p1 and p2 separate scopes within it.
    std::vector<fs::path> roots{data}, sealed{pets};

    EXPECT_TRUE(resolve_asset_path((pets / "p1/sit_idle/0000.webp").string(), roots, sealed));
    EXPECT_TRUE(resolve_asset_path((data / "other/0000.webp").string(), roots, sealed));
    // All three targets exist and lie inside the data folder, so it is the seal that refuses them.
    // The last path takes a detour through a parent step and must end with the same answer.
    for (const char* refused : {"p1/sit_idle/0001.webp", "p1/sit_idle/0002.webp", "p1/../p1/sit_idle/0002.webp"})
        EXPECT_FALSE(resolve_asset_path((pets / refused).string(), roots, sealed)) << refused;
    // Without the pets folder sealed, the data folder alone is the scope.
    EXPECT_TRUE(resolve_asset_path((pets / "p1/sit_idle/0002.webp").string(), roots));
}
