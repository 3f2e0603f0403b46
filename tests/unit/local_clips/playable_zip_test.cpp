// Ready-made clip archives on real files, hostile ones made by a writer whose every header can
// lie: each refused with its text, or unpacked, and never anything outside
// `.extract-<id>/<key>/` or a link left in the pet directory.
#include "local_clips/playable_zip.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/fs.hpp"
#include "media/manifest.hpp"
#include "media/zip_read.hpp"
#include "support/temp_home.hpp"
#include "support/test_zip.hpp"

namespace tovalin {
namespace {

namespace fs = std::filesystem;
using testing::clip_entries;
using testing::TestZipEntry;
using testing::TestZipOptions;

constexpr const char* kKey = "wave";
// 120 x 1024 x 1024 bytes, counted over the unpacked data of all entries together: the cases below
// reach it exactly and then pass it by one byte.
constexpr std::uint64_t kLimit = 125829120;

// The clip's own entries come first, so indexes 0 to 2 are the clip and the first added entry is
// at index 3. The cases that edit entries by index depend on this order.
std::vector<TestZipEntry> clip_with(std::vector<TestZipEntry> more) {
    auto entries = clip_entries(kKey);
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
}

// Files of `count` entries of `size` bytes each under `<key>/extra/`.
std::vector<TestZipEntry> fillers(std::size_t count, std::size_t size) {
    // Names differ by index, so no two fillers collide as duplicates. With `count` 2 and `size` 10
    // this gives `wave/extra/0` holding ten `a` and `wave/extra/1` holding ten `b`.
    std::vector<TestZipEntry> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(TestZipEntry::file(fmt::format("{}/extra/{}", kKey, i), std::string(size, char('a' + i % 26))));
    return out;
}

// The clip's own entries cost this many bytes of the limit.
std::uint64_t clip_bytes() {
    std::uint64_t n = 0;
    for (const auto& e : clip_entries(kKey)) n += e.data.size();
    return n;
}

// Gives each test a fresh pet directory with content that was there before extraction, and the
// checks that an extraction stayed in its place. `extract` is only a path here: the directory is
// not created by the fixture, so the code under test has to cope with its absence.
struct PlayableZip : ::testing::Test {
    // Must stay the first member: `pet` and `extract` are initialised from it, in declaration
    // order.
    testing::TempHome home;
    fs::path pet = home.root() / "pets" / "p1";
    fs::path extract = pet / ".extract-a1";

    void SetUp() override {
        fs::create_directories(pet / "sit_idle");
        std::ofstream(pet / "sit_idle" / "manifest.json") << "{}";
        std::ofstream(pet / "avatar.png") << "png";
    }

    // Everything in the pet directory is a plain file or folder, and all that is new lies in
    // `.extract-a1/wave/` (or is that folder or `.extract-a1` itself).
    void expect_contained() const {
        // Has to match what SetUp creates. A file added there and not here would be reported as
        // something the extraction let out.
        const std::set<std::string> before = {"sit_idle", "sit_idle/manifest.json", "avatar.png"};
        const std::string inside = fs::path(".extract-a1/wave").string();
        // The default iterator lists a directory link without descending into it, so a link shows
        // up as one entry and its target is not walked.
        for (fs::recursive_directory_iterator it(pet), end; it != end; ++it) {
            auto rel = fs::relative(it->path(), pet).string();
            // `symlink_status` looks at the entry itself. Plain `status` would follow a link and
            // report the type of its target, and a link to a folder would then pass as a folder.
            auto status = it->symlink_status();
            EXPECT_TRUE(fs::is_regular_file(status) || fs::is_directory(status)) << rel;
            EXPECT_TRUE(before.count(rel) || rel == ".extract-a1" || rel == inside || rel.starts_with(inside + "/"))
                << rel;
        }
    }

    std::uint64_t extracted_bytes() const {
        std::uint64_t n = 0;
        // The iterator throws on a missing directory, so a run that created nothing has to be
        // counted as 0 bytes here.
        if (fs::exists(extract))
            for (const auto& e : fs::recursive_directory_iterator(extract))
                if (e.is_regular_file()) n += e.file_size();
        return n;
    }
};

TEST_F(PlayableZip, UnpacksAValidClipAndItsManifestReadsBack) {
    // The folder entries come after the files already placed in `wave/`, so the unpacking must
    // accept a folder that exists by the time its own entry is reached.
    auto zip = testing::make_test_zip(clip_with({TestZipEntry::folder("wave/"), TestZipEntry::folder("wave/extra/"),
                                                 TestZipEntry::file("wave/extra/notes.txt", "hello")}));
    auto dir = validate_playable_zip(zip, extract, kKey);
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, extract / kKey);
    // Reading the manifest back through the normal reader shows that the unpacked folder is usable
    // as a clip, not merely that files were written.
    auto clip = read_clip_manifest(extract, *dir, kKey);
    ASSERT_TRUE(clip) << clip.error();
    EXPECT_EQ(clip->frames.size(), 2u);
    EXPECT_EQ(read_file(*dir / "extra" / "notes.txt").value_or(""), "hello");
    // The archive's modes are never taken: plain permissions under the umask.
    auto perms = fs::status(*dir / "0000.webp").permissions();
    EXPECT_EQ(perms & (fs::perms::owner_exec | fs::perms::set_uid), fs::perms::none);
    expect_contained();
}

TEST_F(PlayableZip, HostileArchivesAreRefusedWithTheirText) {
    // 10,001 entries is still an accepted count, so only the size can refuse this archive. One
    // stored block is claimed by 9,998 entries: 9,998 x 12,600 = 125,974,800 bytes, just above the
    // limit of 125,829,120, although the archive itself holds the block once.
    std::string shared(12600, 's');
    std::vector<TestZipEntry> sharing = clip_entries(kKey);
    sharing.push_back(TestZipEntry::file("wave/s/0", shared));
    const std::size_t first = sharing.size() - 1;
    // The loop runs on the total size, clip entries included, and `i` only makes the names unique.
    // Number 0 is the entry that owns the data.
    for (std::size_t i = 1; sharing.size() < 10001; ++i) {
        auto e = TestZipEntry::file(fmt::format("wave/s/{}", i), "");
        e.shares_data_of = first;
        sharing.push_back(e);
    }

    auto deflated = TestZipEntry::file("wave/extra/a", "abc");
    deflated.method = 8;
    auto encrypted = TestZipEntry::file("wave/extra/a", "abc");
    encrypted.flags = 1;
    // One real MiB of data behind a claim of 4 GiB. The claim must be compared with the bytes
    // present before anything relies on it.
    auto huge = TestZipEntry::file("wave/extra/a", std::string(1 << 20, 'h'));
    huge.declared_size = std::uint64_t{4} << 30;
    auto past_end = TestZipEntry::file("wave/extra/a", "abc");
    past_end.declared_size = 4000;
    auto bad_crc = TestZipEntry::file("wave/extra/a", "abc");
    // Length and data agree here, so the checksum is the one thing left to refuse the entry.
    bad_crc.crc = 1234;
    auto dos_link = TestZipEntry::symlink("wave/link", "../../..");
    dos_link.made_by = 0x0014;  // made on MS-DOS: never a link, a file holding the text

    // The clip and four fillers, exactly the limit together; then one byte more in the first filler.
    auto at_limit = clip_with(fillers(4, (kLimit - clip_bytes()) / 4));
    // The division by four drops up to three bytes. They go to the last filler, so that the sum is
    // the limit itself and not slightly below it.
    at_limit.back().data.append((kLimit - clip_bytes()) % 4, 'r');
    auto over_limit = at_limit;
    // Index 3 is the first filler, after the three clip entries. No single entry is near the
    // limit, so the refusal has to come from a running total across entries.
    over_limit[3].data += 'o';

    auto dot_first = clip_entries(kKey), dot_inside = clip_entries(kKey);
    dot_first[0].name = "./wave/manifest.json";
    dot_inside[0].name = "wave/./manifest.json";
    // Both spellings reduce to `wave/manifest.json`. Each is accepted alone, and together they are
    // a duplicate, so names must be compared after the `.` parts are dropped and not as raw text.
    auto dot_both = dot_first;
    dot_both.push_back(dot_inside[0]);

    // One row is one archive and its expected outcome. The rows share a single extraction
    // directory and run in order, so each one also meets whatever the row before it left behind.
    struct Case {
        const char* name;
        std::vector<TestZipEntry> entries;
        TestZipOptions options;
        std::string error;  // empty: accepted
        std::string raw;    // these bytes in place of an archive
    } cases[] = {
        {"10,001 entries", clip_with(fillers(10001 - 3, 1)), {}, ""},
        {"10,002 entries", clip_with(fillers(10002 - 3, 1)), {}, std::string(kZipTooManyFilesText)},
        {"end record claims 65,535", clip_entries(kKey), {.declared_count = 65535}, std::string(kZipTooManyFilesText)},
        {"ZIP64 claims 2^40",
         clip_entries(kKey),
         {.declared_count = std::uint64_t{1} << 40, .zip64 = true},
         std::string(kZipTooManyFilesText)},
        {"count the directory cannot hold", clip_entries(kKey), {.declared_count = 40}, std::string(kZipInvalidText)},
        {"ZIP64 archive", clip_entries(kKey), {.zip64 = true}, ""},
        {"exactly the byte limit", at_limit, {}, ""},
        {"one byte over the limit, across entries", over_limit, {}, std::string(kZipTooLargeText)},
        {"10,001 entries sharing one data block", sharing, {}, std::string(kZipTooLargeText)},
        {"./k/m", dot_first, {}, ""},
        {"k/./m", dot_inside, {}, ""},
        {"./k/m beside k/./m", dot_both, {}, std::string(kZipDuplicateText)},
        {"k/../k/a", clip_with({TestZipEntry::file("wave/../wave/a", "x")}), {}, std::string(kZipPathNotAllowedText)},
        {"../a", clip_with({TestZipEntry::file("../a", "x")}), {}, std::string(kZipPathNotAllowedText)},
        {"/a", clip_with({TestZipEntry::file("/a", "x")}), {}, std::string(kZipPathNotAllowedText)},
        {"NUL",
         clip_with({TestZipEntry::file(std::string("wave/a\0b", 8), "x")}),
         {},
         std::string(kZipPathNotAllowedText)},
        {"top-level file",
         clip_with({TestZipEntry::file("manifest.json", "x")}),
         {},
         std::string(kZipOutsideFolderText)},
        {"other folder",
         clip_with({TestZipEntry::file("other/manifest.json", "x")}),
         {},
         std::string(kZipKeyMismatchText)},
        {"other case",
         clip_with({TestZipEntry::file("Wave/manifest.json", "x")}),
         {},
         std::string(kZipKeyMismatchText)},
        {"other/ passed over", clip_with({TestZipEntry::folder("other/")}), {}, ""},
        {"symlink", clip_with({TestZipEntry::symlink("wave/link", "/etc")}), {}, std::string(kZipSymlinkText)},
        {"link bits from another system", clip_with({dos_link}), {}, ""},
        {"deflate", clip_with({deflated}), {}, std::string(kZipEntryUnreadableText)},
        {"encrypted", clip_with({encrypted}), {}, std::string(kZipEntryUnreadableText)},
        {"4 GiB entry in a 1 MiB archive", clip_with({huge}), {}, std::string(kZipEntryUnreadableText)},
        {"data past the end", clip_with({past_end}), {}, std::string(kZipEntryUnreadableText)},
        {"checksum", clip_with({bad_crc}), {}, std::string(kZipChecksumText)},
        {"backslash parts are one name",
         clip_with({TestZipEntry::file("wave\\..\\..\\evil", "x")}),
         {},
         std::string(kZipOutsideFolderText)},
        {"backslash folder passed over, backslash inside a name kept",
         clip_with({TestZipEntry::folder("..\\"), TestZipEntry::file("wave/a\\..\\b", "x")}),
         {},
         ""},
        {"not an archive", {}, {}, std::string(kZipInvalidText), "PK\x05\x06 this is not an archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `raw` bypasses the archive writer, for input that the writer could not produce.
        auto zip = c.raw.empty() ? testing::make_test_zip(c.entries, c.options) : c.raw;
        auto dir = validate_playable_zip(zip, extract, kKey);
        const std::string& expected = c.error;
        if (expected.empty()) {
            EXPECT_TRUE(dir) << dir.error();
        } else {
            ASSERT_FALSE(dir);
            EXPECT_EQ(dir.error(), expected);
        }
        // Holds for refused archives too: an archive that turns out too large midway may leave
        // files behind, but not more than the limit allows.
        EXPECT_LE(extracted_bytes(), kLimit);
        expect_contained();
        // Refused on the count: not one file was written.
        if (expected == kZipTooManyFilesText || expected == kZipInvalidText) {
            // The row of 10,002 entries follows one that unpacked 10,001 files into the same
            // directory. Finding it empty therefore shows two things: the old content was cleared,
            // and the refusal came before the first write. `is_empty` throws if the directory is
            // missing, so it must also exist.
            EXPECT_TRUE(fs::is_empty(extract));
        }
    }
}

TEST_F(PlayableZip, TheCentralNameIsTheOneWritten) {
    auto entry = TestZipEntry::file("wave/extra/a", "abc");
    // A zip entry is named twice, in its local header and in the central directory. The two
    // disagree here, and the file must land under the central name, `wave/extra/a`, with the local
    // one ignored.
    entry.local_name = "../../evil";
    auto dir = validate_playable_zip(testing::make_test_zip(clip_with({entry})), extract, kKey);
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(read_file(*dir / "extra" / "a").value_or(""), "abc");
    expect_contained();
}

TEST_F(PlayableZip, ArchivesWithoutAManifestFailWithTheReadersText) {
    // The expected text is taken from the reader itself, run while the extraction directory does
    // not exist yet, so this test does not repeat the wording. The two archives below, one with an
    // empty clip folder and one with no entries, must both end in that same text.
    auto expected = read_clip_manifest(extract, extract / kKey, kKey);
    ASSERT_FALSE(expected);
    for (const auto& entries :
         {std::vector<TestZipEntry>{TestZipEntry::folder("wave/"), TestZipEntry::folder("wave/x/")},
          std::vector<TestZipEntry>{}}) {
        auto dir = validate_playable_zip(testing::make_test_zip(entries), extract, kKey);
        ASSERT_FALSE(dir);
        EXPECT_EQ(dir.error(), expected.error());
        expect_contained();
    }
}

TEST_F(PlayableZip, ASecondRunStartsFromAnEmptyDirectory) {
    ASSERT_TRUE(validate_playable_zip(testing::make_test_zip(clip_with(fillers(2, 10))), extract, kKey));
    ASSERT_TRUE(fs::exists(extract / kKey / "extra" / "1"));
    // A file outside the clip folder, so clearing `wave/` alone would not be enough: the whole
    // extraction directory has to start empty.
    std::ofstream(extract / "stray") << "left by someone";
    auto dir = validate_playable_zip(testing::make_test_zip(clip_entries(kKey)), extract, kKey);
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_FALSE(fs::exists(extract / kKey / "extra"));
    EXPECT_FALSE(fs::exists(extract / "stray"));
}

TEST_F(PlayableZip, ALinkWhereTheExtractionDirectoryGoesIsNotFollowed) {
    // A link left where the extraction directory goes is removed, not written through.
    fs::create_directories(home.root() / "elsewhere");
    fs::create_directory_symlink(home.root() / "elsewhere", extract);
    auto dir = validate_playable_zip(testing::make_test_zip(clip_entries(kKey)), extract, kKey);
    ASSERT_TRUE(dir) << dir.error();
    // Success above is not proof by itself, since writing through the link would succeed as well.
    // Only the empty target shows that the link was replaced.
    EXPECT_TRUE(fs::is_empty(home.root() / "elsewhere"));
    expect_contained();
}

TEST(ZipReader, ReadsEntriesFromTheCentralDirectory) {
    auto zip = testing::make_test_zip({TestZipEntry::file("a/b", "hello"), TestZipEntry::folder("a/")});
    auto reader = ZipReader::open(zip);
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_EQ(reader->entry_count(), 2u);
    ASSERT_TRUE(reader->check_central_directory());
    auto cursor = reader->entries();
    auto first = cursor.next();
    // `next()` has two layers: the outer one fails on a broken directory, the inner one is empty
    // when the entries are used up. Both have to be checked before the entry is read.
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->name, "a/b");
    EXPECT_EQ(reader->entry_data(**first).value_or(""), "hello");
    EXPECT_EQ((*first)->crc32, zip_crc32(0, "hello"));
    auto second = cursor.next();
    ASSERT_TRUE(second && *second);
    // The mask keeps the file type bits of a Unix mode, and octal 040000 is the directory type.
    // The permission bits are left out of the comparison.
    EXPECT_EQ((*second)->unix_mode() & 0170000, 040000u);
    auto end = cursor.next();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}

TEST(ZipReader, RefusesBrokenEndRecords) {
    auto good = testing::make_test_zip({TestZipEntry::file("a/b", "hello")});
    std::string cut_directory = good;
    // Without an archive comment the end record is the last 22 bytes. Six bytes from the end is
    // the low byte of the directory offset, and two bytes from the end, used below, is the low
    // byte of the comment length.
    cut_directory[cut_directory.size() - 6] = char(0x7f);  // central directory offset far past its end
    std::string comment_lies = good;
    comment_lies[comment_lies.size() - 2] = 9;  // a comment longer than the bytes left
    // 21 zero bytes is one short of the smallest possible end record, so a reader that looks for
    // one without checking the length would read before the start.
    for (const std::string& bytes : {std::string(), std::string(21, '\0'), cut_directory, comment_lies}) {
        auto reader = ZipReader::open(bytes);
        EXPECT_FALSE(reader);
        // EXPECT_FALSE lets the test go on after a failure, so the error is only asked for when
        // there is one.
        if (!reader) {
            EXPECT_FALSE(reader.error().empty());
        }
    }
}

}  // namespace
}  // namespace tovalin
