// Cost of syncing the merged pet list into the pet table: 1,000 listed pets (three actions and
// a pose each), 200 of them local. Prints the time of the first sync (which adds the pet_action
// rows) and the median of later syncs (rows exist; only the pet rows are rewritten).
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/app.hpp"
#include "app/config.hpp"
#include "database/database.hpp"
#include "pet_library/library_state.hpp"
#include "pet_library/table_sync.hpp"
#include "platform/memory/memory_shell.hpp"
#include "support/db_test_env.hpp"
#include "support/temp_home.hpp"

using namespace tovalin;

// Set-up runs in a fixed order: build the app with a database in a temporary directory, generate
// the list, insert the local pets, hand the list to the library, then time the syncs. Locals are
// destroyed in reverse order, so `home` outlives the `app` that manages the database created in
// it.
int main() {
    constexpr int kListed = 1000, kLocal = 200, kRuns = 9;
    tovalin::testing::TempHome home;
    platform::MemoryShell shell;
    Runtime runtime(1, 1);
    ApplicationContext context;
    App app(shell, runtime, context);
    app.manage(std::make_unique<Database>(home.data_dir() / kDatabaseFileName, test::open_at_version(home.data_dir())));

    std::vector<PetListEntry> entries;
    for (int i = 0; i < kListed; ++i) {
        PetListEntry e;
        // Zero-padding to 12 digits keeps each id in UUID form and unique: i = 42 ends in
        // 000000000042.
        e.id = fmt::format("00000000-0000-4000-8000-{:012}", i);
        e.display_name = fmt::format("Pet {}", i);
        e.species = i % 2 ? "cat" : "dog";
        e.breed = "mixed-breed";
        e.avatar_url = fmt::format("https://cdn.example/avatars/{}.png", i);
        for (const char* key : {"sit_idle", "lick_paw", "look_around"})
            e.actions.push_back({key, fmt::format("https://cdn.example/raw/{}/{}.mp4", i, key),
                                 fmt::format("https://cdn.example/zip/{}/{}.zip", i, key)});
        e.poses.push_back({"sit", fmt::format("https://cdn.example/poses/{}.png", i), std::nullopt});
        entries.push_back(std::move(e));
    }
    tag_public_pet_list_entries(entries, PublicPetPack::free);
    // Must run before `entries` is moved into the library below, because the inserts read their
    // ids from it. The first failed prepare or run ends the loop, and its error comes back in
    // `ran`.
    auto ran = database_state(app).with_connection([&](sqlite::Connection& conn) -> Status {
        for (int i = 0; i < kLocal; ++i) {
            auto stmt = conn.prepare(
                "INSERT INTO pet (id, name, status, created_at, updated_at) VALUES (?1, ?2, 'adopted', ?3, ?3)");
            if (!stmt) return std::unexpected(stmt.error());
            // The step is 1000 / 200 = 5, so local pets take entries 0, 5, 10 up to 995, spread
            // over the whole list and alternating dog and cat.
            stmt->bind(1, entries[i * (kListed / kLocal)].id).bind(2, fmt::format("Local {}", i)).bind(3, i + 1);
            if (auto r = stmt->run(); !r) return r;
        }
        return {};
    });
    if (!ran) {
        std::fprintf(stderr, "set-up failed: %s\n", ran.error().c_str());
        return 1;
    }
    pet_library(app).store_public(PublicPetPack::free, std::move(entries));

    auto time_sync = [&] {
        auto start = std::chrono::steady_clock::now();
        auto synced = sync_pet_list_into_db(app);
        // The clock is read before the result is checked, so error handling stays out of the
        // figure.
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!synced) {
            std::fprintf(stderr, "sync failed: %s\n", synced.error().c_str());
            std::exit(1);
        }
        return ms;
    };
    // Kept apart from `later`, since only this run starts without the rows it adds.
    double first = time_sync();
    std::vector<double> later;
    for (int i = 0; i < kRuns; ++i) later.push_back(time_sync());
    // Sorting puts the median of the nine runs at index 9 / 2 = 4, and the extremes at the ends.
    std::sort(later.begin(), later.end());
    std::printf("pet table sync, %d listed / %d local pets: first %.1f ms, then median %.1f ms (min %.1f, max %.1f)\n",
                kListed, kLocal, first, later[kRuns / 2], later.front(), later.back());
    runtime.stop();
    return 0;
}
