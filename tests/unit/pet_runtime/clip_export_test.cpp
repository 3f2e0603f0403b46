// The clip exports and the download's refusals through the dispatcher, on real files, with the
// in-memory save dialog: the suggested names and filters, the checks that come before any
// dialog, a cancel, and files replaced whole.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/fs.hpp"
#include "platform/memory/memory_save_dialog.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"
#include "support/test_app.hpp"

namespace tovalin {
namespace {

namespace fs = std::filesystem;
using platform::SaveFilter;
using platform::SaveRequest;
using testing::output_of;

// Drives the clip zip export, the raw video export and the video download through the dispatcher,
// then checks the reply, the requests the save dialog recorded and the files left on disk. The
// fixture swaps in an in-memory dialog whose prepared answer stands for the user's choice; without
// one, a command sees a cancel. Tests lay out clip files under the pet's directory, set an answer
// if a file is to be written, and call the command as the control-panel window. A folder listing
// afterwards shows whether stray files stayed beside the result.
constexpr const char* kPet = "0b7e2a4c-1d3f-4a5b-9c6d-7e8f9a0b1c2d";

// The parent folders come first because an output stream does not create them. The stream is a
// temporary, so it is flushed and closed at the end of the statement and the next line can already
// read the file.
void put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The empty prefix matches any name, so a leftover temporary file would show up in the comparison
// too.
std::vector<std::string> names_in(const fs::path& dir) {
    return testing::names_starting_with(dir, "");
}

// Member order matters: pet_dir and out are initialised from the home of t, so t has to be
// declared before them.
struct ClipExport : ::testing::Test {
    testing::TestApp t{{.database = true, .commands = true}};
    platform::MemorySaveDialog* dialog = nullptr;
    fs::path pet_dir = t.home.data_dir() / "pets" / kPet;
    fs::path out = t.home.root() / "out";

    // The raw pointer is taken before ownership moves into the application, which lets a test set
    // answers and read requests while the commands use the same dialog.
    void SetUp() override {
        auto owned = std::make_unique<platform::MemorySaveDialog>();
        dialog = owned.get();
        t.app.manage<platform::SaveDialog>(std::move(owned));
        fs::create_directories(out);
    }
    // Frames are numbered from zero with four digits, so three frames give 0000.webp to 0002.webp.
    // The contents are placeholder text, not real images; the exports under test pack them without
    // decoding.
    void install_clip(const std::string& key, int frames) {
        for (int i = 0; i < frames; ++i) put(pet_dir / key / fmt::format("{:04}.webp", i), "RIFF-frame-" + key);
        put(pet_dir / key / "manifest.json", R"({"version":1})");
    }
    // The answer can hold a path, an empty optional or an error. Wrapping the path explicitly
    // picks the first of these.
    void choose(const fs::path& path) { dialog->answer = std::optional<fs::path>(path); }
    testing::Reply call(std::string_view command, std::string_view pet, std::string_view key) {
        return t.call(command, {{"petId", pet}, {"clipKey", key}}, "control-panel");
    }
    testing::Reply download(std::string_view url, std::string_view name) {
        return t.call("download_pet_action_video", {{"url", url}, {"fileName", name}}, "control-panel");
    }
};

TEST_F(ClipExport, ZipOfAnInstalledClipReplacesTheChosenFile) {
    install_clip("sit_idle", 3);
    // A file that is neither a frame nor the manifest, to show that the zip takes selected files
    // and not the whole directory.
    put(pet_dir / "sit_idle" / "notes.txt", "not packed");
    put(out / "sit_idle-webp.zip", "an earlier file");
    choose(out / "sit_idle-webp.zip");

    // The spaces around the key are trimmed: the suggested name and the entry paths below use the
    // bare sit_idle.
    auto reply = call("export_local_action_zip", kPet, " sit_idle ");
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value, Json((out / "sit_idle-webp.zip").string()));
    ASSERT_EQ(dialog->requests.size(), 1u);
    // No starting folder is passed here because this home has no Downloads directory.
    EXPECT_EQ(dialog->requests[0], (SaveRequest{"sit_idle-webp.zip", {"ZIP", "zip"}, std::nullopt}));

    // Frames first (byte order), then the manifest; each stored, dated 1980-01-01, rw-r--r--.
    auto zip = "'" + (out / "sit_idle-webp.zip").string() + "'";
    EXPECT_EQ(output_of("zipinfo -1 " + zip),
              "sit_idle/0000.webp\nsit_idle/0001.webp\nsit_idle/0002.webp\nsit_idle/manifest.json\n");
    std::istringstream lines(output_of("zipinfo -s " + zip));
    int entries = 0;
    for (std::string line; std::getline(lines, line);) {
        // Entry lines begin with a dash, the file type in the permissions column; the header and
        // the totals line do not and are skipped.
        if (!line.starts_with("-")) continue;
        ++entries;
        EXPECT_TRUE(line.starts_with("-rw-r--r--")) << line;
        EXPECT_NE(line.find(" stor 80-Jan-01 00:00 sit_idle/"), std::string::npos) << line;
    }
    // Three frames and one manifest. The count also keeps the loop from passing when no entry line
    // was seen.
    EXPECT_EQ(entries, 4);
    EXPECT_EQ(names_in(out), std::vector<std::string>{"sit_idle-webp.zip"});
}

TEST_F(ClipExport, RawCopyEqualsItsSourceAndFollowsALink) {
    // 3 << 20 is 3,145,728 bytes, and the three letters at the end make 3,145,731. The odd tail
    // would expose a copy that drops a last, partly filled block.
    put(pet_dir / "videos" / "source.mp4", std::string(3 << 20, 'v') + "end");
    fs::create_directories(pet_dir);
    // The clip's raw video is a link into another folder, so the export has to copy the bytes of
    // the target, not the link.
    fs::create_symlink(pet_dir / "videos" / "source.mp4", pet_dir / "wave_hello.mp4");
    put(out / "copy.mp4", "earlier");
    choose(out / "copy.mp4");

    auto reply = call("export_local_action_raw", kPet, "wave_hello");
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value, Json((out / "copy.mp4").string()));
    EXPECT_EQ(dialog->requests.at(0), (SaveRequest{"wave_hello.mp4", {"MP4", "mp4"}, std::nullopt}));
    EXPECT_EQ(read_file(out / "copy.mp4").value(), read_file(pet_dir / "videos" / "source.mp4").value());
    EXPECT_EQ(names_in(out), std::vector<std::string>{"copy.mp4"});
}

TEST_F(ClipExport, RefusalsComeBeforeAnyDialog) {
    install_clip("sit_idle", 1);
    fs::create_directories(pet_dir / "typing.mp4");  // a directory is no raw video
    fs::create_directories(pet_dir / "lick_paw");    // a clip directory without a manifest
    struct Case {
        const char* command;
        std::string pet, key;
        std::string text;
    };
    // Some rows break two rules to fix the order of the checks. A bad pet with a bad key reports
    // the key, so the key is checked first; the padded pet id comes back trimmed in the message.
    // Wave_hello has no directory and lick_paw no manifest, yet both count as not installed.
    const std::vector<Case> cases = {
        {"export_local_action_zip", kPet, "Sit_Idle", "Invalid action clip."},
        {"export_local_action_zip", kPet, "Wave", "Invalid action clip."},
        {"export_local_action_zip", "not-a-pet", "bad key!", "Invalid action clip."},
        {"export_local_action_zip", " not-a-pet ", "sit_idle", "Invalid pet id: not-a-pet"},
        {"export_local_action_zip", kPet, "lick_paw", "This action is not installed locally."},
        {"export_local_action_zip", kPet, "wave_hello", "This action is not installed locally."},
        {"export_local_action_raw", kPet, "", "Invalid action clip."},
        {"export_local_action_raw", "", "sit_idle", "Invalid pet id: "},
        {"export_local_action_raw", kPet, "sit_idle", "No local raw MP4 for this action."},
        {"export_local_action_raw", kPet, "typing", "No local raw MP4 for this action."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.pet + " / " + c.key);
        auto reply = call(c.command, c.pet, c.key);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, Json(c.text));
    }
    EXPECT_TRUE(dialog->requests.empty());
}

TEST_F(ClipExport, ACancelWritesNothingAndADialogFailureIsTheReply) {
    install_clip("sit_idle", 1);
    put(pet_dir / "sit_idle.mp4", "raw");
    // No answer was chosen, so both commands see a cancel. That is a success with a null value,
    // which a page can tell apart from an error.
    for (const char* command : {"export_local_action_zip", "export_local_action_raw"}) {
        auto reply = call(command, kPet, "sit_idle");
        ASSERT_TRUE(reply.ok) << command << reply.value;
        EXPECT_EQ(reply.value, Json(nullptr)) << command;
    }
    EXPECT_EQ(dialog->requests.size(), 2u);
    EXPECT_TRUE(names_in(out).empty());

    // The same dialog now fails instead of being cancelled, and its error text must reach the
    // caller unchanged.
    dialog->answer = fail("the chosen location is not a local file");
    auto failed = call("export_local_action_zip", kPet, "sit_idle");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, Json("the chosen location is not a local file"));
}

TEST_F(ClipExport, TheDialogOpensInTheDownloadFolderWhenThereIsOne) {
    install_clip("sit_idle", 1);
    // The folder is made under the test's own home, before the call, since the command looks for
    // it when it opens the dialog.
    fs::create_directories(t.home.root() / "Downloads");
    ASSERT_TRUE(call("export_local_action_zip", kPet, "sit_idle").ok);
    ASSERT_EQ(dialog->requests.size(), 1u);
    EXPECT_EQ(dialog->requests[0].starting_folder, t.home.root() / "Downloads");
}

TEST_F(ClipExport, AFailedWriteLeavesTheEarlierFileWhole) {
    install_clip("sit_idle", 2);
    put(pet_dir / "sit_idle.mp4", "raw");
    // A destination in a folder that does not exist, and one that is a directory.
    choose(out / "missing" / "a.zip");
    auto missing = call("export_local_action_zip", kPet, "sit_idle");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.value.get<std::string>().find("No such file or directory"), std::string::npos) << missing.value;
    // The directory is given a child so that the last check can show its content survived the
    // refused write.
    fs::create_directories(out / "taken.mp4" / "inside");
    choose(out / "taken.mp4");
    auto taken = call("export_local_action_raw", kPet, "sit_idle");
    EXPECT_FALSE(taken.ok);
    // Neither attempt may leave anything behind: the missing folder was not created for the zip,
    // and no partial file lies beside taken.mp4.
    EXPECT_EQ(names_in(out), std::vector<std::string>{"taken.mp4"});
    EXPECT_EQ(names_in(out / "taken.mp4"), std::vector<std::string>{"inside"});
}

TEST_F(ClipExport, DownloadNamesAndFilters) {
    struct Case {
        std::string file_name, offered;
        SaveFilter filter;
    };
    // Path separators and other unsuitable characters become underscores, and leading dots are
    // dropped. So ../../clip.webm turns into .._.._clip.webm and then _.._clip.webm. The
    // three-byte character before .png gives one underscore, not three. The filter follows the
    // extension in either case, and an unlisted or absent one falls back to MP4.
    const std::vector<Case> cases = {
        {"../../clip.webm", "_.._clip.webm", {"WebM", "webm"}},
        {"Clip.WEBM", "Clip.WEBM", {"WebM", "webm"}},
        {"\xe4\xb8\xad.png", "_.png", {"PNG", "png"}},
        {"shot.PnG", "shot.PnG", {"PNG", "png"}},
        {"clip", "clip", {"MP4", "mp4"}},
        {"clip.", "clip.", {"MP4", "mp4"}},
        {"clip.mov", "clip.mov", {"MP4", "mp4"}},
        {" . . ", "_.", {"MP4", "mp4"}},
        {"  a:b/c d\t.mp4 ", "a_b_c_d_.mp4", {"MP4", "mp4"}},
        {".hidden.webm", "hidden.webm", {"WebM", "webm"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_name);
        // Requests pile up in the dialog, so they are cleared to let each case expect exactly one.
        dialog->requests.clear();
        auto reply = download("https://127.0.0.1:9/never", c.file_name);
        ASSERT_TRUE(reply.ok) << reply.value;
        EXPECT_EQ(reply.value, Json(nullptr));  // cancelled: nothing is fetched
        ASSERT_EQ(dialog->requests.size(), 1u);
        EXPECT_EQ(dialog->requests[0].suggested_name, c.offered);
        EXPECT_EQ(dialog->requests[0].filter, c.filter);
    }
}

TEST_F(ClipExport, DownloadRefusalsOpenNoDialog) {
    struct Case {
        std::string url, file_name, text;
    };
    // The address is checked before the name: the ftp row has an empty name too but gets the https
    // message. The prefix must match exactly, so capitals or a leading space are refused. Three
    // dots fail as a name because nothing remains once leading dots are dropped.
    const std::vector<Case> cases = {
        {"http://example.com/a.mp4", "a.mp4", "Only https downloads are allowed."},
        {"HTTPS://example.com/a.mp4", "a.mp4", "Only https downloads are allowed."},
        {" https://example.com/a.mp4", "a.mp4", "Only https downloads are allowed."},
        {"ftp://example.com/a.mp4", "", "Only https downloads are allowed."},
        {"https://example.com/a.mp4", "", "Invalid file name."},
        {"https://example.com/a.mp4", " \t ", "Invalid file name."},
        {"https://example.com/a.mp4", "...", "Invalid file name."},
    };
    // An answer is ready, so a command that wrongly went on to the dialog would not be hidden by a
    // cancel.
    choose(out / "never.mp4");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " / " + c.file_name);
        auto reply = download(c.url, c.file_name);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, Json(c.text));
    }
    EXPECT_TRUE(dialog->requests.empty());
    EXPECT_TRUE(names_in(out).empty());
}

}  // namespace
}  // namespace tovalin
