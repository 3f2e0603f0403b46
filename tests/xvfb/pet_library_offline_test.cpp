// A fresh start without network: the real shell set up as the program does it, with pack cache
// files left by an earlier refresh and the services on a closed port. The page's refresh
// replies with the cached pets.
#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "pet_library/commands.hpp"
#include "pet_library/library_state.hpp"
#include "pet_library/pet_list.hpp"
#include "program/bridge/dispatcher.hpp"
#include "program/config.hpp"
#include "program/run.hpp"
#include "program/setup.hpp"
#include "support/gtk_shell_run.hpp"
#include "support/temp_home.hpp"

using namespace tovalin;

TEST(PetLibraryOffline, RefreshRepliesWithThePetsCachedOnDisk) {
    tovalin::testing::TempHome home;
    auto cached = [](std::string id, std::string species, PublicPetPack pack) {
        PetListEntry e;
        e.id = std::move(id);
        e.species = std::move(species);
        e.actions.push_back({"sit_idle", "", "https://cdn.example/z.zip"});
        std::vector<PetListEntry> list{e};
        tag_public_pet_list_entries(list, pack);
        return pet_list_cache_text(list);
    };
    std::filesystem::create_directories(home.data_dir());
    ASSERT_TRUE(
        write_file_atomic(home.data_dir() / "public-pets-cache.json", cached("free-cat", "cat", PublicPetPack::free)));
    ASSERT_TRUE(write_file_atomic(home.data_dir() / "public-pets-premium-pack-cache.json",
                                  cached("premium-dog", "dog", PublicPetPack::premium)));

    auto context = make_application_context();
    Json reply;
    int code = tovalin::testing::run_in_gtk_shell(context, [&](platform::GtkShell& shell, App& app) {
        register_commands(app, declare_pet_library_commands);
        // Nothing listens on port 9 of the loopback interface.
        pet_library(app).set_origins(ServiceOrigins{"http://127.0.0.1:9", "http://127.0.0.1:9", ""});
        tovalin::testing::ShellRun run{shell};
        ASSERT_TRUE(run.wait_for("pet", "return !!window.__TOVALIN_IPC__ && document.readyState === 'complete';"));
        auto result = run.call("pet", "return await window.__TOVALIN_IPC__.invoke('refresh_pet_library', {});");
        ASSERT_TRUE(result) << result.error();
        reply = *result;
    });
    EXPECT_EQ(code, 7);
    ASSERT_TRUE(reply.is_array()) << reply.dump();
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[0]["id"], "free-cat");
    EXPECT_EQ(reply[0]["publicPack"], "free");
    EXPECT_EQ(reply[1]["id"], "premium-dog");
    EXPECT_EQ(reply[1]["publicPack"], "premium");
    // The failed fetches left the files as they were.
    EXPECT_NE(read_file(home.data_dir() / "public-pets-cache.json").value().find("free-cat"), std::string::npos);
}
