/*
 * Packs an installed clip's manifest and frames into a zip for upload and checks the result with
 * outside tools as well as byte by byte. Each test fills a clip directory, calls
 * build_action_upload_zip with an output path, a key and that directory, then looks at the entry
 * count or the error text. The key gives the folder name inside the archive, whatever the
 * directory on disk is called. Reading the archives back needs zipinfo, unzip and cmp on the
 * machine.
 */
#include "local_clips/clip_zip.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/fs.hpp"
#include "support/process.hpp"
#include "support/result_text.hpp"
#include "support/temp_home.hpp"

namespace tovalin {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::output_of;

// The parent directory must exist already, as nothing here creates it.
void put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Single quotes keep spaces and most special characters from the shell; a path that itself holds a
// single quote would end the quoting early.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

class ClipZip : public ::testing::Test {
protected:
    testing::TempHome home;
    fs::path pet = home.root() / "pet";
    fs::path clip = pet / "sit_idle";

    void SetUp() override { fs::create_directories(clip); }

    // The clip of the builder's check: frames out of order, other files, a directory and links
    // named like frames, a name that is not UTF-8.
    void fill_mixed_clip() {
        put(clip / "0002.webp", "RIFF-frame-two");
        put(clip / "0001.webp", "RIFF-frame-one");
        put(clip / "manifest.json", R"({"version":1,"clipKey":"sit_idle"})");
        put(clip / "notes.txt", "not a frame");
        put(clip / "X.WEBP", "upper case");
        fs::create_directory(clip / "old.webp");
        // The target is relative to the link's own directory, so this link stays inside the clip,
        // while out.webp below leads out of it.
        fs::create_symlink("0001.webp", clip / "link.webp");
        put(home.root() / "secret.txt", "private");
        fs::create_symlink(home.root() / "secret.txt", clip / "out.webp");
        // The byte 0xff cannot occur in valid UTF-8, so the name cannot be written as a UTF-8
        // entry name.
        put(clip / "bad-\xff.webp", "not utf-8");
    }
};

TEST_F(ClipZip, KeepsManifestAndFramesInsideTheClipSortedByName) {
    fill_mixed_clip();
    fs::path out = pet / "a.zip";
    auto count = build_action_upload_zip(out, "sit_idle", clip);
    ASSERT_TRUE(count) << count.error();
    // The manifest, two frames and the inner link make four. Left out are the text file, the
    // upper-case extension, the directory, the link leading outside and the name that is not
    // UTF-8.
    EXPECT_EQ(*count, 4u);

    EXPECT_EQ(output_of("zipinfo -1 " + quoted(out)),
              "sit_idle/0001.webp\nsit_idle/0002.webp\nsit_idle/link.webp\nsit_idle/manifest.json\n");
    // The link is packed as an ordinary file with its target's bytes, so unpacking needs no links.
    EXPECT_EQ(output_of("unzip -p " + quoted(out) + " sit_idle/link.webp"), "RIFF-frame-one");
    EXPECT_EQ(output_of("unzip -p " + quoted(out) + " sit_idle/manifest.json"),
              R"({"version":1,"clipKey":"sit_idle"})");
    EXPECT_NE(output_of("unzip -t " + quoted(out) + " && echo ok").find("No errors detected"), std::string::npos);

    // Every entry in the fixed form, as another tool reads it.
    std::string details = output_of("zipinfo -v " + quoted(out));
    // Counts how often a line appears in the listing; a property shared by all entries must show
    // up four times, once for each.
    auto occurrences = [&](const std::string& needle) {
        std::size_t n = 0;
        for (auto at = details.find(needle); at != std::string::npos; at = details.find(needle, at + 1)) ++n;
        return n;
    };
    for (const char* line :
         {"file system or operating system of origin:      Unix", "version of encoding software:                   1.0",
          "minimum software version required to extract:   1.0",
          "compression method:                             none (stored)",
          "extended local header:                          no",
          "file last modified on (DOS date/time):          1980 Jan 1 00:00:00",
          "length of extra field:                          0 bytes",
          "Unix file attributes (100644 octal):            -rw-r--r--", "There is no file comment."})
        EXPECT_EQ(occurrences(line), 4u) << line << "\n" << details;
    EXPECT_NE(details.find("There is no zipfile comment."), std::string::npos);

    // The same clip gives the same bytes.
    fs::path again = pet / "b.zip";
    ASSERT_TRUE(build_action_upload_zip(again, "sit_idle", clip));
    // cmp prints nothing for equal files, so the output is just the echoed word. The fixed date in
    // each entry is part of what makes this possible.
    EXPECT_EQ(output_of("cmp " + quoted(out) + " " + quoted(again) + " && echo same"), "same\n");
}

TEST_F(ClipZip, NonAsciiNameAloneMarksItsEntryUtf8) {
    put(clip / "manifest.json", "{}");
    put(clip / "\xc3\xa9t\xc3\xa9.webp", "frame");
    fs::path out = pet / "a.zip";
    ASSERT_EQ(build_action_upload_zip(out, "sit_idle", clip).value_or(0), 2u);
    auto archive = read_file(out);
    ASSERT_TRUE(archive);
    // General-purpose flags of the local headers: the manifest first (byte order), then the frame.
    const std::string& z = *archive;
    // The flags take bytes 6 and 7 of a local header, low byte first. Bit 11, which marks a UTF-8
    // name, is therefore 0x08 in byte 7.
    EXPECT_EQ(static_cast<unsigned char>(z[7]), 0x00);
    // The second header follows the first entry: 30 fixed bytes, 22 for the name and 2 for the
    // stored "{}" give offset 54. This holds only while entries are uncompressed and have no extra
    // field.
    std::size_t second = 30 + std::string("sit_idle/manifest.json").size() + 2;
    ASSERT_EQ(z.substr(second, 4), "PK\x03\x04");
    EXPECT_EQ(static_cast<unsigned char>(z[second + 7]), 0x08);
}

TEST_F(ClipZip, WithoutAManifestNothingIsPacked) {
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Row rows[] = {
        {"no manifest", [](const fs::path& dir) { put(dir / "0001.webp", "f"); }},
        {"manifest is a directory", [](const fs::path& dir) { fs::create_directory(dir / "manifest.json"); }},
        {"manifest links outside",
         [this](const fs::path& dir) {
             put(home.root() / "elsewhere.json", "{}");
             fs::create_symlink(home.root() / "elsewhere.json", dir / "manifest.json");
         }},
        {"no clip directory", [](const fs::path& dir) { fs::remove_all(dir); }},
    };
    for (const Row& row : rows) {
        fs::path dir = pet / row.name;
        // Each row starts with an existing directory, which the last row's function then removes.
        fs::create_directories(dir);
        row.make(dir);
        fs::path out = pet / (std::string(row.name) + ".zip");
        EXPECT_EQ(error_text(build_action_upload_zip(out, "sit_idle", dir)), kActionNotInstalledText) << row.name;
        // The output file is there but empty, so a caller has to go by the result and not by the
        // file's existence. file_size would throw if it were missing.
        EXPECT_EQ(fs::file_size(out), 0u) << row.name;
    }
}

TEST_F(ClipZip, AClipReplacedDuringTheBuildFailsItRatherThanMixingIn) {
    put(clip / "manifest.json", "old");
    put(clip / "0001.webp", "old one");
    put(clip / "0002.webp", "old two");
    // The replacement has the same file names as the clip, so a mixed archive would look complete
    // and only its contents would give it away.
    fs::path next = pet / ".prepared" / "sit_idle";
    fs::create_directories(next);
    put(next / "manifest.json", "new");
    put(next / "0001.webp", "new one");
    put(next / "0002.webp", "new two");
    fs::path out = pet / "a.zip";
    // A separate program runs the build and swaps the two directories during it. It prints the
    // outcome, which must be the system's error text and not a count.
    EXPECT_EQ(
        output_of(fmt::format("'{}' '{}' '{}' '{}'", CLIP_ZIP_SWAP_EXE, clip.string(), next.string(), out.string())),
        "failed: No such file or directory (os error 2)\n");
    EXPECT_EQ(read_file(clip / "0002.webp").value_or(""), "new two");  // the swap did happen
}

TEST_F(ClipZip, OutputThatCannotBeCreatedGivesTheSystemText) {
    put(clip / "manifest.json", "{}");
    // The builder does not create the missing parent directory; the clip itself is valid, so the
    // error can only concern the output.
    EXPECT_EQ(error_text(build_action_upload_zip(pet / "missing" / "a.zip", "sit_idle", clip)),
              "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tovalin
