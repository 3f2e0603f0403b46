// Installing an account pet on real files in a temporary data directory: the avatar data URL
// reader, the row and desktop config left behind, the avatar files, and a failed avatar write.
#include "pet_library/account_install.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <future>

#include "core/base64.hpp"
#include "core/fs.hpp"
#include "pet_library/commands.hpp"
#include "pet_library/pet_storage.hpp"
#include "program/bridge/dispatcher.hpp"
#include "support/db_test_env.hpp"

namespace tovalin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPet = "0b7e2a4c-1d3f-4a5b-9c6d-7e8f9a0b1c2d";

std::string data_url(std::string_view type, std::string_view bytes) {
    return fmt::format("data:{};base64,{}", type, base64_encode(bytes));
}

TEST(AvatarDataUrl, WhatIsAccepted) {
    const std::string png = data_url("image/png", "\x89PNG");
    struct Case {
        std::string name;
        std::string url;
        std::optional<std::string> extension;  // none: refused
    };
    // Decoding is strict. QUI= is the proper form of two bytes: in QUJ= the J is 9, binary 001001,
    // and its last two bits fall outside those bytes, so they must be zero and are not. The size
    // limit counts decoded bytes, so exactly kMaxAvatarDataBytes passes although its base64 text
    // is a third longer.
    std::vector<Case> cases = {
        {"png", png, "png"},
        {"one byte", "data:image/png;base64,AA==", "png"},
        {"jpeg", data_url("image/jpeg", "abc"), "jpg"},
        {"webp", data_url("image/webp", "abcd"), "webp"},
        {"gif", data_url("image/gif", "abc"), std::nullopt},
        {"upper-case type", data_url("image/PNG", "abc"), std::nullopt},
        {"parameter after the type", data_url("image/png;charset=utf-8", "abc"), std::nullopt},
        {"no data: prefix", "image/png;base64,AA==", std::nullopt},
        {"prefix in another case", "DATA:image/png;base64,AA==", std::nullopt},
        {"marker too early", ";base64,AA==", std::nullopt},
        {"no marker", "data:image/png,AA==", std::nullopt},
        {"empty payload", "data:image/png;base64,", std::nullopt},
        {"line break inside", "data:image/png;base64,QUJD\nREVG", std::nullopt},
        {"trailing line break", "data:image/png;base64,QUJD\n", std::nullopt},
        {"trailing blank", "data:image/png;base64,QUJD ", std::nullopt},
        {"missing padding", "data:image/png;base64,QUI", std::nullopt},
        {"non-zero trailing bits", "data:image/png;base64,QUJ=", std::nullopt},
        {"url-safe alphabet", "data:image/png;base64,-_-_", std::nullopt},
        {"largest", data_url("image/png", std::string(kMaxAvatarDataBytes, 'x')), "png"},
        {"one byte too many", data_url("image/png", std::string(kMaxAvatarDataBytes + 1, 'x')), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_avatar_data_url(c.url);
        ASSERT_EQ(decoded.has_value(), c.extension.has_value());
        if (decoded) {
            EXPECT_EQ(decoded->extension, *c.extension);
        }
    }
    EXPECT_EQ(decode_avatar_data_url(png)->bytes, "\x89PNG");
    // The expected string is built by length, since a literal holding only a zero byte would
    // compare as empty.
    EXPECT_EQ(decode_avatar_data_url("data:image/png;base64,AA==")->bytes, std::string(1, '\0'));
}

// The fixture offers two ways in: tests call install_account_pet_row directly for its typed
// result, or use call() to go through the shell, the dispatcher and the registered command. seed()
// puts a row in place first, because an install needs one, while files() and avatar_path() read
// back disk and database independently of the reply.
struct AccountInstall : test::DbTestApp {
    void SetUp() override {
        DbTestApp::SetUp();
        register_commands(*app, declare_pet_library_commands);
        shell.set_invoke_handler([this](platform::Invocation&& inv) { return dispatch_invoke(*app, std::move(inv)); });
    }
    // config is pasted into the SQL as an expression, so NULL stands bare and a JSON text must
    // bring its own single quotes. The fixed times let a test see which columns an install
    // changes.
    void seed(const std::string& id, const std::string& status = "adopted", const std::string& config = "NULL") {
        ASSERT_TRUE(
            run_sql(fmt::format("INSERT INTO pet(id, name, species, status, pet_config, created_at, updated_at) "
                                "VALUES ('{}', 'Old', 'dog', '{}', {}, 1700000000000, 1700000000000)",
                                id, status, config)));
    }
    fs::path dir(const std::string& id = kPet) { return home.data_dir() / "pets" / id; }
    // A missing folder gives the same empty list as an empty one, so a test that needs the folder
    // checks for it separately. The names are sorted because directory order is unspecified.
    std::vector<std::string> files(const std::string& id = kPet) {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::directory_iterator it(dir(id), ec), end; !ec && it != end; it.increment(ec))
            out.push_back(it->path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string avatar_path(const std::string& id = kPet) {
        return sql_value(
            fmt::format("SELECT json_extract(pet_config, '$.desktop.avatarPath') FROM pet WHERE id = '{}'", id));
    }
    std::pair<bool, Json> call(Json args) {
        // The promise is shared so that the callback can be copied, which a promise alone cannot
        // be, and so that it lives until the callback has run.
        auto promise = std::make_shared<std::promise<std::pair<bool, Json>>>();
        // The loop below polls with a zero wait and drains the shell in between, since blocking on
        // the future here would keep this thread from draining it.
        auto future = promise->get_future();
        shell.invoke("control-panel", "install_account_pet", std::move(args), [promise](bool ok, Json value) {
            promise->set_value({ok, std::move(value)});
        });
        while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) shell.drain(10);
        return future.get();
    }
};

TEST_F(AccountInstall, NoRowIsRefusedAndNothingIsWritten) {
    auto installed = install_account_pet_row(*app, kPet, "Miso", std::nullopt, data_url("image/png", "x"));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Adopt this pet before using it on the desktop.");
    // The avatar was valid, so the missing folder shows that the row is looked up before the disk
    // is touched.
    EXPECT_FALSE(fs::exists(dir()));
    EXPECT_EQ(install_account_pet_row(*app, "not-a-pet", "Miso", std::nullopt, std::nullopt).error(),
              "Invalid pet id: not-a-pet");
}

TEST_F(AccountInstall, AdoptedPetWithoutAvatar) {
    seed(kPet);
    // Starts at 0.1 so that the reset shows: the query below multiplies by 10 and cuts to an
    // integer, giving 5 for 0.5, where an untouched row would give 1.
    ASSERT_TRUE(
        run_sql(fmt::format("INSERT INTO pet_runtime(pet_id, anchor_x, updated_at_ms) VALUES ('{}', 0.1, 1)", kPet)));
    auto [ok, reply] = call({{"petId", kPet}, {"name", "  Miso \t"}, {"species", nullptr}});
    ASSERT_TRUE(ok) << reply;
    EXPECT_EQ(reply["petId"], kPet);
    EXPECT_EQ(reply["name"], "Miso");
    EXPECT_EQ(reply["species"], nullptr);
    EXPECT_EQ(reply["thumbnail"], "");
    EXPECT_EQ(reply["assetsBaseUrl"], dir().string());
    EXPECT_EQ(sql_value(fmt::format("SELECT status FROM pet WHERE id = '{}'", kPet)), "installed");
    EXPECT_EQ(sql_value(fmt::format("SELECT created_at FROM pet WHERE id = '{}'", kPet)), "1700000000000");
    // In SQL, joining with a NULL gives NULL, so this one query fails if either key is absent.
    EXPECT_EQ(sql_value(fmt::format("SELECT json_extract(pet_config, '$.desktop.source') || ',' || "
                                    "json_extract(pet_config, '$.desktop.packageVersion') FROM pet WHERE id = '{}'",
                                    kPet)),
              "account,account");
    // The runtime row is reset to the defaults.
    EXPECT_EQ(
        sql_value(fmt::format("SELECT CAST(anchor_x * 10 AS INTEGER) FROM pet_runtime WHERE pet_id = '{}'", kPet)),
        "5");
    EXPECT_TRUE(fs::is_directory(dir()));
    EXPECT_TRUE(files().empty());
}

TEST_F(AccountInstall, AvatarsOnDisk) {
    seed(kPet);
    // One decoded byte is enough.
    auto first = install_account_pet_row(*app, kPet, "Miso", std::string("cat"), "data:image/png;base64,AA==");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->pet.thumbnail, "avatar.png");
    EXPECT_EQ(first->pet.species, "cat");
    EXPECT_EQ(read_file(dir() / "avatar.png").value(), std::string(1, '\0'));
    EXPECT_EQ(avatar_path(), (dir() / "avatar.png").string());

    // Refused pictures are ignored and the install still succeeds, keeping the earlier avatar.
    for (std::string url :
         {data_url("image/png", std::string(kMaxAvatarDataBytes + 1, 'x')), data_url("image/gif", "abc"),
          data_url("IMAGE/PNG", "abc"), std::string("data:image/png;base64,QUJD\nREVG"),
          std::string("data:image/png;base64,QUI"), std::string("data:image/png;base64,QUJ=")}) {
        SCOPED_TRACE(url.substr(0, 40));
        auto again = install_account_pet_row(*app, kPet, "Miso", std::string("cat"), url);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(files(), std::vector<std::string>{"avatar.png"});
        EXPECT_EQ(avatar_path(), (dir() / "avatar.png").string());
    }

    // A JPEG the second time: avatar.jpg written and named, avatar.png left on disk.
    auto second = install_account_pet_row(*app, kPet, "Miso", std::nullopt, data_url("image/jpeg", "JFIF"));
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(files(), (std::vector<std::string>{"avatar.jpg", "avatar.png"}));
    EXPECT_EQ(avatar_path(), (dir() / "avatar.jpg").string());
    EXPECT_EQ(second->pet.thumbnail, "avatar.jpg");
    // Passing no species clears the earlier cat, unlike a missing avatar, which keeps the earlier
    // path.
    EXPECT_FALSE(second->pet.species);

    // Without an avatar the earlier path stays.
    ASSERT_TRUE(install_account_pet_row(*app, kPet, "Miso", std::nullopt, std::nullopt));
    EXPECT_EQ(avatar_path(), (dir() / "avatar.jpg").string());
}

TEST_F(AccountInstall, OtherIdFormsInstallTheCanonicalRow) {
    for (std::string form :
         {std::string("0B7E2A4C-1D3F-4A5B-9C6D-7E8F9A0B1C2D"), std::string("{0b7e2a4c-1d3f-4a5b-9c6d-7e8f9a0b1c2d}"),
          std::string("urn:uuid:0b7e2a4c-1d3f-4a5b-9c6d-7e8f9a0b1c2d")}) {
        SCOPED_TRACE(form);
        // The pass before leaves the row installed, so it is removed and seeded again as adopted.
        ASSERT_TRUE(run_sql("DELETE FROM pet"));
        seed(kPet);
        auto installed = install_account_pet_row(*app, form, "Miso", std::nullopt, data_url("image/webp", "RIFF"));
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_EQ(installed->pet.pet_id, kPet);
        EXPECT_TRUE(fs::exists(dir() / "avatar.webp"));
        EXPECT_EQ(sql_value(fmt::format("SELECT status FROM pet WHERE id = '{}'", kPet)), "installed");
    }
}

TEST_F(AccountInstall, PetInstalledFromElsewhereIsLeftAlone) {
    // The raw string includes the SQL quotes that seed() expects around a JSON text. The case
    // turns on a row that is already installed with a source other than account.
    seed(kPet, "installed", R"('{"desktop":{"source":"catalog"}}')");
    auto installed = install_account_pet_row(*app, kPet, "New", std::string("cat"), data_url("image/png", "x"));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(installed->pet.name, "Old");
    EXPECT_EQ(installed->pet.species, "dog");
    EXPECT_FALSE(fs::exists(dir() / "avatar.png"));
}

TEST_F(AccountInstall, BlankNameIsRefusedBeforeAnythingIsWritten) {
    seed(kPet);
    // U+3000 is the ideographic space, so the blank check has to know more than ASCII blanks.
    auto installed = install_account_pet_row(*app, kPet, " \u3000 ", std::nullopt, data_url("image/png", "x"));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Name cannot be empty");
    EXPECT_FALSE(fs::exists(dir()));
    EXPECT_EQ(sql_value(fmt::format("SELECT status FROM pet WHERE id = '{}'", kPet)), "adopted");
}

// A write that fails part-way (the file-size limit stands in for a full disk) leaves the
// earlier avatar whole, no half-written file, and the row as it was.
TEST_F(AccountInstall, FailedAvatarWriteKeepsTheEarlierAvatar) {
    seed(kPet);
    // 4096 bytes stay below the 1 MiB limit set later; the new picture of 2 << 20 bytes, 2 MiB,
    // goes over it. That picture must still be within kMaxAvatarDataBytes, or it would be ignored
    // and the install would succeed.
    const std::string earlier(4096, 'e');
    ASSERT_TRUE(install_account_pet_row(*app, kPet, "Miso", std::nullopt, data_url("image/png", earlier)));
    auto updated_before = sql_value(fmt::format("SELECT updated_at FROM pet WHERE id = '{}'", kPet));

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. When it is ignored,
    // the write returns an error instead, and that gives the "File too large" text.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit is lowered, since an ordinary process cannot raise a lowered hard limit
    // again.
    limited.rlim_cur = 1024 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    auto failed =
        install_account_pet_row(*app, kPet, "Renamed", std::nullopt, data_url("image/png", std::string(2 << 20, 'n')));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);

    // The limit and the handler hold for the whole process, so both are restored before the
    // results are checked.
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("File too large"), std::string::npos) << failed.error();
    EXPECT_EQ(files(), std::vector<std::string>{"avatar.png"});
    EXPECT_EQ(read_file(dir() / "avatar.png").value(), earlier);
    // The new name was Renamed, so finding Miso shows that the row is not changed when the file
    // write fails.
    EXPECT_EQ(sql_value(fmt::format("SELECT name FROM pet WHERE id = '{}'", kPet)), "Miso");
    EXPECT_EQ(sql_value(fmt::format("SELECT updated_at FROM pet WHERE id = '{}'", kPet)), updated_before);
}

}  // namespace
}  // namespace tovalin
