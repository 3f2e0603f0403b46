// tovalin-dev-profile LIBRARY_DIR: installs the stand-in's first sample pet into the profile of
// the development run (the XDG directories the environment names), once, through the program's
// own code: the pet row, its avatar, and one clip directory with its manifest per action,
// recorded in `pet_action`, and chosen as the active pet shown on the desktop, as a first
// adoption leaves it, so the run starts with a living pet; a later run completes a pet an
// earlier one left half-installed.
// Prints what it did; exits 1 on a failure.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/app.hpp"
#include "core/ids.hpp"
#include "core/runtime.hpp"
#include "database/database.hpp"
#include "database/startup.hpp"
#include "local_clips/install.hpp"
#include "local_clips/playable_zip.hpp"
#include "media/manifest.hpp"
#include "pet_library/pet_list.hpp"
#include "pet_library/pet_storage.hpp"
#include "pet_library/runtime_config.hpp"
#include "platform/memory/memory_shell.hpp"
#include "preferences/preferences.hpp"
#include "program/config.hpp"

namespace fs = std::filesystem;
using namespace tovalin;

namespace {

Result<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot read {}", path.string());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Status install_sample_pet(App& app, const fs::path& library) {
    auto data_dir = app.data_dir();
    if (!data_dir) return fail("no application data directory");
    fs::create_directories(*data_dir);
    if (auto ready = setup_database(app, *data_dir); !ready) return ready;

    auto text = read_file(library / "free.json");
    if (!text) return fail(text.error());
    auto pets = read_pet_list_text(*text);
    if (!pets || pets->empty()) return fail("no sample pet in {}", (library / "free.json").string());
    const PetListEntry& sample = pets->front();
    auto id = canonical_pet_id(sample.id);
    if (!id) return fail(id.error());

    auto recorded = database_state(app).with_connection([&](sqlite::Connection& conn) -> Result<bool> {
        auto q = conn.prepare("SELECT COUNT(*) FROM pet WHERE id = ?1");
        if (!q) return fail(q.error());
        q->bind(1, *id);
        auto row = q->step();
        if (!row) return fail(row.error());
        auto count = q->int64(0);
        if (!count) return fail(count.error());
        return *count > 0;
    });
    if (!recorded) return fail(recorded.error());
    auto dir = pet_dir(app, *id);
    if (!dir) return fail(dir.error());
    // A run cut short leaves the pet recorded with some clips; the next one completes it.
    std::size_t missing = 0;
    for (const auto& action : sample.actions)
        if (action.playable_zip_url && !has_valid_clip_manifest(*dir, action.action_key)) ++missing;
    if (*recorded && missing == 0) {
        std::printf("sample pet %s is installed already\n", sample.display_name.c_str());
        return {};
    }
    fs::create_directories(*dir);
    remove_stale_pet_temp_entries(*dir);
    std::error_code ec;
    // The avatar is served as "{cdn}/media/<name>"; the file of that name is beside the lists.
    auto avatar = library / "media" / fs::path(sample.avatar_url.value_or("avatar.png")).filename();
    fs::copy_file(avatar, *dir / "avatar.png", fs::copy_options::overwrite_existing, ec);
    AccountPetRow row{*id, sample.display_name, ec ? std::nullopt : std::optional((*dir / "avatar.png").string()),
                      sample.species};
    if (auto stored = upsert_pet_row(database_state(app), row); !stored) return stored;

    for (const auto& action : sample.actions) {
        // Each clip goes in whole (prepared aside, then swapped in), so one that is there is done.
        if (!action.playable_zip_url || has_valid_clip_manifest(*dir, action.action_key)) continue;
        auto archive = library / "media" / fs::path(*action.playable_zip_url).filename();
        const fs::path prepared = *playable_extract_temp_path(*dir, new_uuid_v4());
        // The sample archives go through the same checks as one from the network.
        Status extracted;
        auto bytes = read_file(archive);
        auto clip_dir =
            bytes ? validate_playable_zip(*bytes, prepared, action.action_key) : Result<fs::path>(fail(bytes.error()));
        if (!clip_dir) {
            extracted = fail("{}: {}", archive.string(), clip_dir.error());
        } else {
            ClipInstallRequest request;
            request.pet_dir = *dir;
            request.clip_key = action.action_key;
            request.prepared_dir = *clip_dir;
            request.app = &app;
            request.pet_id = *id;
            extracted = install_clip_dir(request);
        }
        fs::remove_all(prepared, ec);
        if (!extracted) return extracted;
    }
    if (auto chosen = apply_preferences_patch(database_state(app), Json{{"activePetId", *id}, {"petVisible", true}});
        !chosen)
        return chosen;
    std::printf("%s sample pet %s (%s) with %zu clips, shown on the desktop\n", *recorded ? "completed" : "installed",
                sample.display_name.c_str(), id->c_str(), sample.actions.size());
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tovalin-dev-profile LIBRARY_DIR\n");
        return 2;
    }
    ApplicationContext context = make_application_context();
    platform::MemoryShell shell;
    Runtime runtime(1, 1);
    int code = 0;
    {
        App app(shell, runtime, context);
        if (auto done = install_sample_pet(app, argv[1]); !done) {
            std::fprintf(stderr, "tovalin-dev-profile: %s\n", done.error().c_str());
            code = 1;
        }
        close_database(app);
    }
    runtime.stop();
    return code;
}
