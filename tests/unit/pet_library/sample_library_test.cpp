// The stand-in's generated sample library: its lists read by the list rules, and every clip ZIP
// extracts to a clip the manifest reader accepts, with lossless transparent frames.
#include <gtest/gtest.h>
#include <webp/decode.h>
#include <zip.h>

#include <filesystem>
#include <fstream>

#include "core/fs.hpp"
#include "media/manifest.hpp"
#include "pet_library/library_items.hpp"
#include "pet_library/pet_list.hpp"
#include "support/temp_home.hpp"

namespace tovalin {
namespace {

// The path is fixed at compile time from the build folder, so the sample library must be generated
// there before these tests run.
const std::filesystem::path kSample = std::filesystem::path(TOVALIN_BINARY_DIR) / "standin-library";

// Extracts every entry, checking that it is stored uncompressed.
void extract_stored(const std::filesystem::path& archive, const std::filesystem::path& into) {
    // ASSERT macros need a void function and return only from this one. After a failure here the
    // caller carries on, and the damage may show up again as a manifest error.
    int err = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    ASSERT_TRUE(zip) << archive;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t st;
        ASSERT_EQ(zip_stat_index(zip, i, 0, &st), 0);
        // A compressed entry is reported but still extracted, since zip_fread delivers
        // uncompressed bytes either way.
        EXPECT_EQ(st.comp_method, ZIP_CM_STORE) << st.name;
        std::string bytes(st.size, '\0');
        zip_file_t* f = zip_fopen_index(zip, i, 0);
        ASSERT_TRUE(f);
        // One read must deliver the whole entry; a short count fails here instead of leaving a
        // zero-padded tail in the file.
        ASSERT_EQ(zip_fread(f, bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
        zip_fclose(f);
        auto target = into / st.name;
        // Entry names may contain folders, and ofstream does not create them.
        std::filesystem::create_directories(target.parent_path());
        std::ofstream(target, std::ios::binary) << bytes;
    }
    zip_close(zip);
}

TEST(SampleLibrary, ListsNamePlayableCatsAndDogs) {
    std::size_t pets = 0;
    for (const char* file : {"free.json", "premium.json", "private.json"}) {
        auto text = read_file(kSample / file);
        ASSERT_TRUE(text) << file;
        auto entries = read_pet_list_text(*text);
        ASSERT_TRUE(entries) << file << ": " << json_error_text(entries.error());
        for (const auto& e : *entries) {
            auto item = desktop_pet_list_item_from_entry(e);
            ASSERT_TRUE(item) << e.id;
            EXPECT_TRUE(item->playable);
            EXPECT_EQ(item->action_ids, (std::vector<std::string>{"sit_idle", "lick_paw", "look_around"}));
            for (const auto& a : e.actions) {
                ASSERT_TRUE(a.playable_zip_url);
                // Keeps what follows the last slash, so a URL ending in /media/x.zip gives x.zip.
                // Without a slash, npos + 1 wraps to 0 and the whole text is kept.
                auto name = a.playable_zip_url->substr(a.playable_zip_url->rfind('/') + 1);
                EXPECT_TRUE(std::filesystem::exists(kSample / "media" / name)) << name;
            }
            ++pets;
        }
    }
    // The total guards against empty lists, which would skip every check in the loop. Four pets
    // with three actions each also account for the twelve clips expected below.
    EXPECT_EQ(pets, 4u);
}

TEST(SampleLibrary, ClipsExtractToPlayableClips) {
    tovalin::testing::TempHome tmp;
    std::size_t clips = 0;
    for (const auto& file : std::filesystem::directory_iterator(kSample / "media")) {
        if (file.path().extension() != ".zip") continue;
        auto stem = file.path().stem().string();
        // The clip key follows the first hyphen, so a stem like cat-sit_idle gives sit_idle. The
        // part before it must therefore contain no hyphen.
        auto clip_key = stem.substr(stem.find('-') + 1);
        // A folder per archive keeps equally named frames of different clips apart.
        auto pet_dir = tmp.root() / stem;
        extract_stored(file.path(), pet_dir);
        auto clip = read_clip_manifest(pet_dir, pet_dir / clip_key, clip_key);
        ASSERT_TRUE(clip) << stem << ": " << clip.error();
        EXPECT_EQ(clip->fps, 8u);
        EXPECT_EQ(clip->width, 256u);
        EXPECT_EQ(clip->height, 256u);
        // Eight frames at 8 fps make at least one second, and stopping here on fewer protects the
        // later read of frame 0004.
        ASSERT_GE(clip->frames.size(), 8u);
        auto frame = read_file(pet_dir / clip_key / "0000.webp");
        ASSERT_TRUE(frame);
        WebPBitstreamFeatures features;
        // This parses only the header, which is enough for the alpha flag and the format, where 2
        // means lossless and 1 lossy.
        ASSERT_EQ(WebPGetFeatures(reinterpret_cast<const uint8_t*>(frame->data()), frame->size(), &features),
                  VP8_STATUS_OK);
        EXPECT_TRUE(features.has_alpha);
        EXPECT_EQ(features.format, 2) << "lossless";
        // The figure moves: frames differ.
        EXPECT_NE(read_file(pet_dir / clip_key / "0004.webp").value(), *frame);
        ++clips;
    }
    // The count makes an empty media folder fail instead of passing with no clip checked.
    EXPECT_EQ(clips, 12u);
}

}  // namespace
}  // namespace tovalin
