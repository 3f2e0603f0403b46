/*
 * Checks clip manifests and the pet_action rows that point at them. A clip is a folder of numbered
 * WebP frames beside a manifest.json, and the reader accepts it only if the JSON, the frame
 * headers and the real location of the files all fit. The tests write a good clip first and then
 * change one thing, so that a refusal can be traced to that change. The database tests cover the
 * row helpers and the start-up repair, which clears stored paths that do not lead to a valid clip.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "database/pet_actions.hpp"
#include "media/manifest.hpp"
#include "media/webp.hpp"
#include "support/db_test_env.hpp"
#include "support/media_fixtures.hpp"

using namespace tovalin;
using namespace tovalin::test;

namespace {

// Replaces the whole file, and the temporary stream closes it before the call returns, so a reader
// called next sees the full text.
void write_text(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Takes raw text because a JSON object could not hold some of the inputs, such as two `fps`
// fields.
std::string manifest_json(const std::string& body) {
    return "{" + body + "}";
}

}  // namespace

TEST(ClipManifest, WrittenLayoutReadsBack) {
    ScopedHome home;
    auto path = write_clip(home.root() / "pet", "sit_idle", 2);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The comparison is byte for byte: two-space indent, fixed field order, an explicit null for a
    // missing task id and no newline at the end.
    EXPECT_EQ(text,
              "{\n  \"version\": 1,\n  \"clipKey\": \"sit_idle\",\n  \"fps\": 12,\n  \"width\": 4,\n  \"height\": 4,\n"
              "  \"frames\": [\n    \"0000.webp\",\n    \"0001.webp\"\n  ],\n  \"taskId\": null\n}");
    // The manifest does not mention this file. The reader finds it beside the clip folder by the
    // clip's name and reports it as `raw_path`.
    std::ofstream(home.root() / "pet" / "sit_idle.mp4") << "raw";
    auto clip = read_clip_manifest(home.root() / "pet", home.root() / "pet" / "sit_idle", "sit_idle");
    ASSERT_TRUE(clip) << clip.error();
    EXPECT_EQ(clip->frames.size(), 2u);
    EXPECT_EQ(clip->path, path.string());
    EXPECT_EQ(clip->raw_path, (home.root() / "pet" / "sit_idle.mp4").string());
    EXPECT_FALSE(clip->task_id);
    EXPECT_GT(clip->updated_at_ms, 0u);
}

TEST(ClipManifest, ChecksRejectBadManifestsAndFrames) {
    ScopedHome home;
    auto pet = home.root() / "pet";
    auto clip_dir = pet / "sit_idle";
    write_clip(pet, "sit_idle", 2);
    const std::string frames2 = R"("frames": ["0000.webp", "0001.webp"])";
    struct Case {
        std::string manifest;
        std::string error;  // empty: passes; otherwise a prefix of the error
    };
    // An fps of 30 passes while 0 and 31 fail, and a width of 0 or 513 fails. Frame names must
    // count up from `0000.webp` in lower case, and the key must equal the requested one. An
    // unknown field is ignored, but a duplicate, a missing field or `12.0` for an integer is an
    // error with its own text.
    const Case cases[] = {
        {manifest_json(R"("version":1,"clipKey":"sit_idle","fps":30,"width":4,"height":4,"extra":1,)" + frames2), ""},
        {manifest_json(R"("version":1,"clipKey":"sit_idle","fps":31,"width":4,"height":4,)" + frames2),
         "Invalid WebP manifest"},
        {manifest_json(R"("version":1,"clipKey":"sit_idle","fps":0,"width":4,"height":4,)" + frames2),
         "Invalid WebP manifest"},
        {manifest_json(R"("version":2,"clipKey":"sit_idle","fps":1,"width":4,"height":4,)" + frames2),
         "Invalid WebP manifest"},
        {manifest_json(R"("version":1,"clipKey":"Sit_idle","fps":1,"width":4,"height":4,)" + frames2),
         "Invalid WebP manifest"},
        {manifest_json(R"("version":1,"clipKey":"sit_idle","fps":1,"width":513,"height":4,)" + frames2),
         "Invalid WebP manifest"},
        {manifest_json(R"("version":1,"clipKey":"sit_idle","fps":1,"width":0,"height":4,)" + frames2),
         "Invalid WebP manifest"},
        {manifest_json(R"("version":1,"clipKey":"sit_idle","fps":1,"width":4,"height":4,"frames":[])"),
         "Invalid WebP manifest"},
        {manifest_json(R"("version":1,"clipKey":"sit_idle","fps":1,"width":4,"height":4,"frames":["0001.webp"])"),
         "Invalid WebP frame order"},
        {manifest_json(R"("version":1,"clipKey":"sit_idle","fps":1,"width":4,"height":4,"frames":["0000.WEBP"])"),
         "Invalid WebP frame order"},
        {manifest_json(R"("version":1,"clipKey":"sit_idle","fps":12.0,"width":4,"height":4,)" + frames2),
         "invalid type"},
        {manifest_json(R"("version":1,"clipKey":"sit_idle","fps":1,"fps":2,"width":4,"height":4,)" + frames2),
         "duplicate field `fps`"},
        {manifest_json(R"("version":1,"clipKey":"sit_idle","width":4,"height":4,)" + frames2), "missing field `fps`"},
        {manifest_json(R"("version":1,"clipKey":"sit_idle","fps":1,"width":4,"height":4,)" + frames2) + " x",
         "[json.exception"},
        {manifest_json(R"("version":1,"clipKey":"sit_idle","fps":1,"width":4,"height":4,"taskId":"t",)" + frames2), ""},
    };
    for (const auto& c : cases) {
        // Only the manifest changes from case to case; the two frames written above stay, so the
        // outcome depends on this text alone.
        write_text(clip_dir / "manifest.json", c.manifest);
        auto clip = read_clip_manifest(pet, clip_dir, "sit_idle");
        if (c.error.empty()) {
            // gtest evaluates the streamed part only when the check fails, so `error()` is not
            // called on a clip that was read.
            EXPECT_TRUE(clip) << c.manifest << " -> " << clip.error();
        } else {
            // Has to be an ASSERT: the next line calls `error()`, which needs a failed result.
            ASSERT_FALSE(clip) << c.manifest;
            EXPECT_TRUE(clip.error().starts_with(c.error)) << c.manifest << " -> " << clip.error();
        }
    }

    // Puts a passing manifest back, so that the errors below can come only from the frame.
    write_text(clip_dir / "manifest.json",
               manifest_json(R"("version":1,"clipKey":"sit_idle","fps":1,"width":4,"height":4,)" + frames2));
    write_text(clip_dir / "0001.webp", "RIFF\0\0\0\0WEB");
    EXPECT_EQ(has_valid_clip_manifest(pet, "sit_idle").error(), "Missing or invalid WebP frame");
    // The explicit length keeps the four zero bytes in the string. The file then has a full
    // 12-byte header that is wrong only in its last letter.
    write_text(clip_dir / "0001.webp", std::string("RIFF\0\0\0\0WEBX", 12));
    EXPECT_EQ(has_valid_clip_manifest(pet, "sit_idle").error(), "Missing or invalid WebP frame");
    std::filesystem::remove(clip_dir / "0001.webp");
    EXPECT_FALSE(has_valid_clip_manifest(pet, "sit_idle"));
}

TEST(ClipManifest, FrameSizeComesFromTheHeaderBeforeAnythingDecodes) {
    // The fixture of a huge frame is real: a small copy of it decodes.
    auto small = decode_webp_rgba(tovalin::testing::webp_solid_lossless(64, 48));
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ(small->width, 64u);

    ScopedHome home;
    auto pet = home.root() / "pet";
    auto clip_dir = pet / "sit_idle";
    struct Case {
        const char* what;
        std::uint32_t manifest_w, manifest_h;
        std::string frame;
        bool passes;
    };
    // 16383 is the largest side WebP allows. Decoded to RGBA, such a frame would need 16383 x
    // 16383 x 4 = 1,073,610,756 bytes, which is why its size has to be compared before decoding.
    // The last case has the right container tags but nothing to read a size from.
    const Case cases[] = {
        {"a frame of the manifest's size", 512, 3, tovalin::testing::webp_solid_lossless(512, 3), true},
        {"a 16383 x 16383 frame in a 512 x 3 clip", 512, 3, tovalin::testing::webp_solid_lossless(16383, 16383), false},
        {"one side off", 512, 3, tovalin::testing::webp_solid_lossless(512, 4), false},
        {"a RIFF/WEBP file with no image header", 512, 3, std::string("RIFF\x04\0\0\0WEBP", 12), false},
    };
    for (const auto& c : cases) {
        write_clip(pet, "sit_idle", 2);
        Manifest m{.clip_key = "sit_idle",
                   .fps = 8,
                   .width = c.manifest_w,
                   .height = c.manifest_h,
                   .frames = {"0000.webp", "0001.webp"}};
        // Replaces the manifest that `write_clip` made with one of this case's size.
        ASSERT_TRUE(write_clip_manifest(clip_dir, m));
        // The first frame is given the manifest's size, so only the second one can make a case
        // fail.
        write_webp_frame(clip_dir / "0000.webp", static_cast<int>(c.manifest_w), static_cast<int>(c.manifest_h));
        write_text(clip_dir / "0001.webp", c.frame);
        auto clip = read_clip_manifest(pet, clip_dir, "sit_idle");
        EXPECT_EQ(clip.has_value(), c.passes) << c.what;
        // Tests `clip` again because `error()` must not be called if a bad frame was wrongly
        // accepted; the check above has already reported that.
        if (!c.passes && !clip) {
            EXPECT_EQ(clip.error(), "Missing or invalid WebP frame") << c.what;
        }
        // The asset protocol's own check of the frame it is about to serve agrees.
        EXPECT_EQ(check_served_clip_frame(clip_dir / "0001.webp", c.frame).has_value(), c.passes) << c.what;
        EXPECT_EQ(is_valid_playable_manifest_path(clip_dir / "manifest.json"), c.passes) << c.what;
    }
    // Files beside a clip that its manifest does not name are no frames of it.
    EXPECT_TRUE(check_served_clip_frame(clip_dir / "cover.webp", "x"));
    // The content `x` is no WebP at all, so it is the name that lets these two through, not the
    // bytes.
    EXPECT_TRUE(check_served_clip_frame(pet / "avatar.webp", "x"));
}

TEST(ClipManifest, NothingOutsideThePetFolderIsRead) {
    ScopedHome home;
    auto pet = home.root() / "pet";
    auto clip_dir = pet / "sit_idle";
    auto outside = home.root() / "elsewhere";
    // This clip is complete and valid, so the refusals below are due to where it lies and not to
    // what it contains.
    write_clip(outside, "sit_idle", 2);
    write_clip(pet, "lick_paw", 2);
    namespace fs = std::filesystem;
    // The folder is removed before it is written again. A link left from the step before could
    // otherwise lead the new files to its target. `remove_all` deletes a link itself and does not
    // follow it.
    auto reset = [&] {
        fs::remove_all(clip_dir);
        write_clip(pet, "sit_idle", 2);
    };

    reset();
    // `create_symlink` throws if the name exists, so the real file has to go first.
    fs::remove(clip_dir / "0001.webp");
    fs::create_symlink(pet / "lick_paw" / "0001.webp", clip_dir / "0001.webp");
    EXPECT_TRUE(read_clip_manifest(pet, clip_dir, "sit_idle")) << "a link inside the pet folder may stay";

    reset();
    fs::remove(clip_dir / "0001.webp");
    fs::create_symlink(outside / "sit_idle" / "0001.webp", clip_dir / "0001.webp");
    EXPECT_EQ(read_clip_manifest(pet, clip_dir, "sit_idle").error(), "Missing or invalid WebP frame");

    reset();
    fs::remove(clip_dir / "manifest.json");
    // An outside manifest gets the same error as a malformed one, although its text would pass.
    fs::create_symlink(outside / "sit_idle" / "manifest.json", clip_dir / "manifest.json");
    EXPECT_EQ(read_clip_manifest(pet, clip_dir, "sit_idle").error(), "Invalid WebP manifest");

    fs::remove_all(clip_dir);
    // Here the files inside are real and the clip folder itself is the link, so checking only the
    // last part of each path would miss it.
    fs::create_symlink(outside / "sit_idle", clip_dir);
    EXPECT_FALSE(read_clip_manifest(pet, clip_dir, "sit_idle"));
    EXPECT_FALSE(is_valid_playable_manifest_path(clip_dir / "manifest.json"));
}

struct PetActionsTest : DbTestApp {
    void SetUp() override {
        // The base class has to go first, as the insert needs its database. The pets must exist
        // because a pet_action row refers to one through a foreign key.
        DbTestApp::SetUp();
        run("INSERT INTO pet (id, name, status, created_at, updated_at) VALUES ('p', 'P', 'adopted', 1, 1), "
            "('q', 'Q', 'adopted', 1, 1)");
    }
    // An ASSERT in a helper leaves only the helper: the test is marked as failed, but its next
    // line still runs.
    void run(const std::string& sql) {
        auto done = run_sql(sql);
        ASSERT_TRUE(done) << done.error();
    }
    std::string value(const std::string& query) { return sql_value(query); }
    template <class F>
    Status with(F f) {
        // The fixed Status return type suits the row helpers; `pet_action_exists` yields a bool
        // and therefore goes to `with_connection` directly.
        return db().with_connection([&](sqlite::Connection& c) -> Status { return f(c); });
    }
};

TEST_F(PetActionsTest, RowHelpersCreateUpdateAndKeepSources) {
    ASSERT_TRUE(with([](auto& c) { return ensure_pet_action_row(c, "p", "sit_idle"); }));
    EXPECT_EQ(value("SELECT json_array(raw_url, playable_path, created_at_ms = updated_at_ms) FROM pet_action"),
              "[null,null,1]");
    // Sets both times back to 1 so that the next call can be seen to act: it must raise
    // `updated_at_ms` and leave `created_at_ms` and `task_id` alone.
    run("UPDATE pet_action SET created_at_ms = 1, updated_at_ms = 1, task_id = 't'");
    ASSERT_TRUE(with([](auto& c) { return ensure_pet_action_row(c, "p", "sit_idle"); }));
    EXPECT_EQ(value("SELECT json_array(created_at_ms, updated_at_ms > 1, task_id) FROM pet_action"), "[1,1,\"t\"]");

    using Opt = std::optional<std::string>;
    ASSERT_TRUE(with([](auto& c) { return upsert_pet_action_sources(c, "p", "sit_idle", Opt("raw"), Opt("/a")); }));
    // An empty source counts as not given: `raw` stays while the path becomes `/b`. The call after
    // it passes neither and must keep both.
    ASSERT_TRUE(with([](auto& c) { return upsert_pet_action_sources(c, "p", "sit_idle", Opt(""), Opt("/b")); }));
    ASSERT_TRUE(with([](auto& c) { return upsert_pet_action_sources(c, "p", "sit_idle", Opt(), Opt()); }));
    EXPECT_EQ(value("SELECT json_array(raw_url, playable_path, created_at_ms, task_id) FROM pet_action"),
              R"(["raw","/b",1,"t"])");
    // There is no row for `wave` yet, so the call creates one even though it has no source to
    // store.
    ASSERT_TRUE(with([](auto& c) { return upsert_pet_action_sources(c, "p", "wave", Opt(), Opt()); }));
    EXPECT_EQ(value("SELECT json_array(raw_url, playable_path) FROM pet_action WHERE action_key = 'wave'"),
              "[null,null]");

    // A blank address is stored as null, and the next call shows that white space around a real
    // one is cut.
    ASSERT_TRUE(with([](auto& c) { return set_pet_action_playable_zip_url(c, "p", "tease", Opt("  ")); }));
    EXPECT_EQ(value("SELECT json_array(playable_zip_url) FROM pet_action WHERE action_key = 'tease'"), "[null]");
    ASSERT_TRUE(with([](auto& c) { return set_pet_action_playable_zip_url(c, "p", "tease", Opt(" https://z \n")); }));
    EXPECT_EQ(value("SELECT playable_zip_url FROM pet_action WHERE action_key = 'tease'"), "https://z");

    // One key has a capital letter, the other is 65 letters long. The three writing helpers answer
    // with an error that names the key, while the lookup just says false.
    for (const std::string& bad : {std::string("Sit_idle"), std::string(65, 'a')}) {
        std::string expected = "Invalid action key: " + bad;
        EXPECT_EQ(with([&](auto& c) { return ensure_pet_action_row(c, "p", bad); }).error(), expected);
        EXPECT_EQ(with([&](auto& c) { return upsert_pet_action_sources(c, "p", bad, Opt("x"), Opt()); }).error(),
                  expected);
        EXPECT_EQ(with([&](auto& c) { return set_pet_action_playable_zip_url(c, "p", bad, Opt("x")); }).error(),
                  expected);
        auto exists = db().with_connection([&](auto& c) { return pet_action_exists(c, "p", bad); });
        EXPECT_EQ(exists.value(), false);
    }
    EXPECT_EQ(db().with_connection([](auto& c) { return pet_action_exists(c, "p", "sit_idle"); }).value(), true);
    // The key is well formed, so the call gets as far as the insert, and SQLite's own message for
    // the unknown pet comes back unchanged.
    EXPECT_EQ(with([](auto& c) { return ensure_pet_action_row(c, "ghost", "sit_idle"); }).error(),
              "FOREIGN KEY constraint failed");
}

TEST_F(PetActionsTest, StartUpRepairClearsBlankAndBrokenClipPathsOnly) {
    auto pets = home.data_dir() / "pets";
    auto good = write_clip(pets / "other-pet", "sit_idle");
    auto catalog = write_clip(pets / "p", "wave_hello");
    auto deleted = write_clip(pets / "p", "tease");
    // Removes the whole clip folder, so the stored path leads to nothing.
    std::filesystem::remove_all(deleted.parent_path());
    auto unparsable = write_clip(pets / "p", "scratch");
    write_text(unparsable, "{ nope");
    // Three frames with the middle one removed: the manifest is still sound, but one file it names
    // is gone.
    auto missing_frame = write_clip(pets / "p", "lick_paw", 3);
    std::filesystem::remove(missing_frame.parent_path() / "0001.webp");
    auto upper = write_clip(pets / "p", "look_around");
    auto bad_key_dir = pets / "p" / "Happy_squint";
    std::filesystem::create_directories(bad_key_dir);
    // Copies a complete, valid clip, so the capital letter in the folder name is the only thing
    // wrong with it.
    std::filesystem::copy(good.parent_path(), bad_key_dir,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);

    struct Row {
        std::string key;
        std::optional<std::string> path;
        bool kept;
    };
    // A kept row must keep its exact path; the others become null. Besides broken clips these are
    // blank text, `Manifest.json` with a capital, a `.bak` ending and a path without a folder.
    const Row rows[] = {
        {"sit_idle", "", false},
        {"sleep_loop", "   ", false},
        {"typing", std::nullopt, true},
        {"hide_seek", good.string(), true},  // another pet's clip, another key: the path alone decides
        {"wave_hello", catalog.string(), true},
        {"tease", deleted.string(), false},
        {"scratch", unparsable.string(), false},
        {"lick_paw", missing_frame.string(), false},
        {"look_around", (upper.parent_path() / "Manifest.json").string(), false},
        {"happy_squint", upper.string() + ".bak", false},
        {"tongue_boop", (bad_key_dir / "manifest.json").string(), false},
        {"zz", "manifest.json", false},
    };
    for (const auto& r : rows)
        ASSERT_TRUE(with([&](sqlite::Connection& c) -> Status {
            auto stmt = c.prepare(
                "INSERT INTO pet_action (pet_id, action_key, playable_path, created_at_ms, updated_at_ms) "
                "VALUES ('p', ?1, ?2, 1, 7)");
            if (!stmt) return std::unexpected(stmt.error());
            // An empty optional is bound as NULL, which the `typing` row needs: it starts without
            // a path and must stay so.
            stmt->bind(1, r.key).bind(2, r.path);
            return stmt->run();
        }));

    ASSERT_TRUE(repair_playable_paths(db()));
    for (const auto& r : rows) {
        auto stored = value("SELECT json_array(playable_path) FROM pet_action WHERE action_key = '" + r.key + "'");
        // A row without a path and a cleared row look the same here, `[null]`; the kept rows with
        // a path show that the repair does not clear everything.
        auto expected = r.kept ? Json::array({r.path ? Json(*r.path) : Json(nullptr)}).dump() : "[null]";
        EXPECT_EQ(stored, expected) << r.key;
    }
    // The rows were inserted with 7, so the repair must not change the update time, not even of a
    // row it clears.
    EXPECT_EQ(value("SELECT COUNT(*) FROM pet_action WHERE updated_at_ms != 7"), "0");

    run("DELETE FROM pet_action");
    EXPECT_TRUE(repair_playable_paths(db()));
    // Takes the connection out of the database object, so the next repair must report an error and
    // not succeed with nothing done. The call before it shows that an empty table, by contrast, is
    // a success.
    db().take_connection();
    EXPECT_EQ(repair_playable_paths(db()).error(), "database is closed");
}

TEST(ClipManifest, TaskIdWithQuotesControlsAndNonAsciiIsEscapedAsWrittenAndReadsBack) {
    ScopedHome home;
    auto dir = home.root() / "pet" / "tease";
    std::filesystem::create_directories(dir);
    write_webp_frame(dir / "0000.webp");
    // The explicit length of 14 covers the quote, backslash, slash and control bytes; two
    // non-ASCII characters follow.
    const std::string task = std::string("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f", 14) + "é猫";
    Manifest m{1, "tease", 12, 4, 4, {"0000.webp"}, task};
    ASSERT_TRUE(write_clip_manifest(dir, m));
    std::ifstream in(dir / "manifest.json", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text,
              "{\n  \"version\": 1,\n  \"clipKey\": \"tease\",\n  \"fps\": 12,\n  \"width\": 4,\n  \"height\": 4,\n"
              "  \"frames\": [\n    \"0000.webp\"\n  ],\n"
              "  \"taskId\": \"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f"
              "é猫\"\n}");
    auto clip = read_clip_manifest(home.root() / "pet", dir, "tease");
    ASSERT_TRUE(clip) << clip.error();
    // Reading undoes the escapes, so the id comes back byte for byte.
    EXPECT_EQ(clip->task_id, task);
}
