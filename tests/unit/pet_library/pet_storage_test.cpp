/*
 * Checks how pet ids are normalised, how a pet's folder path is built from the result, and how two
 * clean-ups clear temporary leftovers. One clean-up works on a single pet folder, the other walks
 * the folders of pets found in the database. The file-system tests build their trees under a
 * scoped home. After a clean-up they compare the remaining names with an exact set, so a missed
 * deletion and an excessive one both fail.
 */
#include "pet_library/pet_storage.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/db_test_env.hpp"

using namespace tovalin;
using namespace tovalin::test;

TEST(PetIdentity, CanonicalPetIdAcceptsTheFourShapes) {
    const std::string canonical = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const char* accepted[] = {
        " 0F8FAD5B-D9CB-469F-A165-70867728950E ",        "0f8fad5bd9cb469fa16570867728950e",
        "{0f8fad5b-d9cb-469f-a165-70867728950e}",        "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
        "URN:UUID:0F8FAD5B-D9CB-469F-A165-70867728950E", "\t\u00a00f8fad5b-d9cb-469f-a165-70867728950e\u3000\n",
    };
    // value_or turns a rejection into a plain mismatch, so one refused form doesn't stop the loop.
    for (const char* id : accepted) EXPECT_EQ(canonical_pet_id(id).value_or("<error>"), canonical) << id;
    EXPECT_EQ(canonical_pet_id("00000000-0000-0000-0000-000000000000").value(), "00000000-0000-0000-0000-000000000000");

    struct Rejected {
        const char* input;
        const char* error;
    };
    // Hyphens must sit in the right places: the first entry has 32 digits but splits 9-3 instead
    // of 8-4. Braces go only with the hyphenated form. Three blanks give an error with nothing
    // after the colon, so the message quotes the trimmed input.
    const Rejected rejected[] = {
        {"0f8fad5bd-9cb-469f-a165-70867728950e", "Invalid pet id: 0f8fad5bd-9cb-469f-a165-70867728950e"},
        {"0f8fad5b-d9cb-469f-a165-70867728950g", "Invalid pet id: 0f8fad5b-d9cb-469f-a165-70867728950g"},
        {"0f8fad5b-d9cb-469f-a165-70867728950", "Invalid pet id: 0f8fad5b-d9cb-469f-a165-70867728950"},
        {"0f8fad5b-d9cb-469f-a165-70867728950ea", "Invalid pet id: 0f8fad5b-d9cb-469f-a165-70867728950ea"},
        {"{0f8fad5bd9cb469fa16570867728950e}", "Invalid pet id: {0f8fad5bd9cb469fa16570867728950e}"},
        {"urn:uuix:0f8fad5b-d9cb-469f-a165-70867728950e",
         "Invalid pet id: urn:uuix:0f8fad5b-d9cb-469f-a165-70867728950e"},
        {"", "Invalid pet id: "},
        {"   ", "Invalid pet id: "},
    };
    for (const auto& r : rejected) EXPECT_EQ(canonical_pet_id(r.input).error(), r.error) << r.input;
}

TEST(PetStorage, PetDirJoinsTheCanonicalIdAndFailsWithoutAPetsFolder) {
    ScopedHome home;
    auto data = home.root() / "app";
    // Upper case and a leading space make the raw id differ from the expected folder name, so the
    // match below proves the canonical id is joined.
    auto dir = pet_dir(data, " 0F8FAD5B-D9CB-469F-A165-70867728950E");
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, data / "pets" / "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_TRUE(std::filesystem::is_directory(data / "pets"));
    // Only the parent exists after the call; a caller that writes into the pet's own folder must
    // create it first.
    EXPECT_FALSE(std::filesystem::exists(*dir));
    EXPECT_TRUE(pet_dir(data, "0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_EQ(pet_dir(data, "../etc").error(), "Invalid pet id: ../etc");

    auto blocked = home.root() / "blocked";
    std::filesystem::create_directories(blocked);
    // The temporary stream closes at the end of this statement, so the file is in place before
    // pet_dir tries to use pets as a folder.
    std::ofstream(blocked / "pets") << "a file in the way";
    auto failed = pet_dir(blocked, "0f8fad5b-d9cb-469f-a165-70867728950e");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("pets"), std::string::npos);
}

TEST(PetStorage, StaleTempEntriesGoAndEverythingElseStays) {
    ScopedHome home;
    auto pet = home.root() / "pet";
    auto elsewhere = home.root() / "elsewhere";
    // The nested folder makes a non-recursive removal fail.
    std::filesystem::create_directories(pet / ".extract-abc" / "deep");
    std::filesystem::create_directories(pet / "sit_idle");
    std::filesystem::create_directories(elsewhere);
    std::ofstream(elsewhere / "keep.txt") << "x";
    std::ofstream(pet / ".zip-123") << "x";
    // The bare prefix with nothing after it counts as a match too.
    std::ofstream(pet / ".zip-") << "x";
    std::ofstream(pet / "avatar.png") << "x";
    // Neither this name nor the next may match: the prefix has to start the name, and its case
    // counts.
    std::ofstream(pet / "a.zip-1") << "x";
    std::ofstream(pet / ".ZIP-1") << "x";
    // The link must go while its target stays; following it during a recursive removal would
    // delete keep.txt.
    std::filesystem::create_directory_symlink(elsewhere, pet / ".extract-link");
    // An upload may be running while this clean-up runs before a playable archive download.
    std::ofstream(pet / ".upload-sit_idle-1.zip") << "x";

    remove_stale_pet_temp_entries(pet);
    std::set<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(pet)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"sit_idle", "avatar.png", "a.zip-1", ".ZIP-1", ".upload-sit_idle-1.zip"}));
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "keep.txt"));
    remove_stale_pet_temp_entries(home.root() / "missing");  // no-op
}

struct LocalPetsTest : DbTestApp {};

TEST_F(LocalPetsTest, LocalPetIdsAndTheStartUpCleanUp) {
    const std::string a = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string b = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    ASSERT_TRUE(db().with_connection([&](sqlite::Connection& c) {
        // The format arguments are b, then a, so b is inserted first and both share created_at 5.
        // The public row has the highest created_at, which would put it first if it were not left
        // out.
        return c.exec(fmt::format(
            "INSERT INTO pet (id, name, status, created_at, updated_at) VALUES "
            "('{}', '', 'adopted', 5, 0), ('{}', '', 'installing', 5, 0), ('not-a-uuid', '', 'installed', 9, 0), "
            "('public', '', 'listed', 99, 0)",
            b, a));
    }));
    auto ids = list_local_pet_ids(db());
    ASSERT_TRUE(ids);
    // Newest created_at comes first, so 9 precedes the two 5s; that tie is settled by id, with
    // 0f8f before 7c9e despite the insertion order.
    EXPECT_EQ(*ids, (std::vector<std::string>{"not-a-uuid", a, b}));

    auto pets = home.data_dir() / "pets";
    std::filesystem::create_directories(pets / a / ".extract-1");
    // This id is in the list above, yet its folder must be left alone because the id is not a
    // valid pet id.
    std::filesystem::create_directories(pets / "not-a-uuid" / ".extract-1");
    // Upload archives a quit left behind go; what only resembles one stays, and a link is
    // removed itself, never what it names.
    auto elsewhere = home.root() / "elsewhere.zip";
    std::ofstream(elsewhere) << "x";
    std::ofstream(pets / a / ".upload-sit_idle-0f8fad5b.zip") << "x";
    std::filesystem::create_directories(pets / b);
    std::ofstream(pets / b / ".upload-tease-1.zip") << "x";
    std::filesystem::create_symlink(elsewhere, pets / a / ".upload-link.zip");
    // A folder with a matching upload name stays, although .extract- folders are removed with
    // their contents.
    std::filesystem::create_directories(pets / a / ".upload-dir.zip" / "x");
    std::ofstream(pets / a / ".upload-notes.txt") << "x";
    std::ofstream(pets / a / "upload-1.zip") << "x";
    remove_stale_archive_work(*app);
    EXPECT_FALSE(std::filesystem::exists(pets / a / ".extract-1"));
    EXPECT_TRUE(std::filesystem::exists(pets / "not-a-uuid" / ".extract-1"));
    std::set<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(pets / a)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{".upload-dir.zip", ".upload-notes.txt", "upload-1.zip"}));
    // is_empty throws on a missing path, so this also proves that the pet's folder outlives its
    // last upload archive.
    EXPECT_TRUE(std::filesystem::is_empty(pets / b));
    EXPECT_TRUE(std::filesystem::exists(elsewhere));
}
