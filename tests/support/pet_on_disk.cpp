/*
 * Writes a pet's rows and clip files into a temporary HOME, runs the application on it in a GTK
 * shell and hands control to a test once the pet stands still. Seeding has to be finished before
 * the application context is made. From then on an intercept answers or watches the page's
 * commands, and its snapshot flag tells the waiting code when start-up may be announced.
 */
#include "support/pet_on_disk.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/fs.hpp"
#include "database/database.hpp"
#include "media/manifest.hpp"
#include "pet_library/pet_storage.hpp"
#include "program/bridge/dispatcher.hpp"
#include "program/config.hpp"
#include "support/db_test_env.hpp"

namespace tovalin::testing {

namespace fs = std::filesystem;

void seed_pet_on_disk(const TempHome& home, std::optional<std::string> stored_position) {
    fs::path frames = fs::path(TOVALIN_SOURCE_DIR) / "ui/tests/fixtures/pet";
    std::vector<SeededClip> clips;
    for (const char* key : {"sit_idle", "lick_paw", "sleep_loop"}) {
        SeededClip& clip = clips.emplace_back(SeededClip{.key = key, .size = 128});
        // Frames are numbered from frame_000.webp, and the first missing number ends the clip, so
        // the test files need no list of their own.
        for (std::size_t i = 0; fs::exists(frames / key / fmt::format("frame_{:03}.webp", i)); ++i)
            clip.webp_frames.push_back(read_text(frames / key / fmt::format("frame_{:03}.webp", i)));
    }
    seed_pet_on_disk(home, clips, std::move(stored_position));
}

void seed_pet_on_disk(const TempHome& home, const std::vector<SeededClip>& clips,
                      std::optional<std::string> stored_position) {
    auto conn = tovalin::test::open_at_version(home.data_dir());
    tovalin::test::exec_or_fail(conn, fmt::format("INSERT INTO pet(id, name, status, created_at, updated_at) "
                                                  "VALUES ('{}', 'Mochi', 'adopted', 1, 1)",
                                                  kSeededPet));
    tovalin::test::exec_or_fail(
        conn, fmt::format("INSERT INTO pet_runtime(pet_id, updated_at_ms) VALUES ('{}', 1)", kSeededPet));
    // An UPDATE adds no row, so this counts on the opened database already having its preferences
    // row.
    tovalin::test::exec_or_fail(conn, fmt::format("UPDATE preferences SET active_pet_id = '{}'", kSeededPet));
    if (stored_position)
        tovalin::test::exec_or_fail(
            conn, fmt::format("INSERT INTO app_state VALUES ('pet_position', '{}', 1)", *stored_position));
    fs::path pet_dir = home.data_dir() / "pets" / kSeededPet;
    for (const auto& clip : clips) {
        Manifest m;
        m.clip_key = clip.key;
        m.fps = 8;
        m.width = m.height = clip.size;
        fs::create_directories(pet_dir / clip.key);
        for (const auto& bytes : clip.webp_frames) {
            // The name is made from the count before the push: the first frame gets number 0, the
            // second 1, and back() is then the file to write.
            m.frames.push_back(frame_file_name(m.frames.size()));
            ASSERT_TRUE(write_file_atomic(pet_dir / clip.key / m.frames.back(), bytes));
        }
        // Written after its frames, so the manifest names files that are already there.
        ASSERT_TRUE(write_clip_manifest(pet_dir / clip.key, m));
    }
}

// The returned handler gives true when it has answered a call itself and false to let the call go
// on. It captures this object by pointer, so the PetStandIns must outlive the shell that uses it.
InvokeIntercept PetStandIns::intercept() {
    return [this](App&, platform::Invocation& inv) {
        if (inv.window_label == "pet") {
            ++pet_calls;
            if (inv.command == "get_mouse_position") ++cursor_polls;
        }
        if (inv.command == "get_pet_library_snapshot") {
            // Other windows read it too; the pet page reads it once it listens for the event.
            if (inv.window_label == "pet") snapshot_read = true;
            // Says that start-up is still going on; the ready snapshot follows with the
            // startup-ready event.
            inv.resolver(true, snapshot(false));
            return true;
        }
        if (inv.command == "read_catalog_actions_cache") {
            inv.resolver(true, Json(nullptr));
            return true;
        }
        if (inv.command == "reveal_pet_window") ++reveals;
        if (inv.command == "begin_pet_drag") ++drag_begins;
        if (inv.command == "set_cursor_passthrough" && inv.window_label == "pet") {
            // Noted once the switch has been made, not when it is asked for.
            bool enabled = inv.args.value("enabled", false);
            // The real resolver moves into the wrapper, which notes the result and then passes it
            // on. Noting it first means last_passthrough already holds 1 or 0 when the page gets
            // its reply.
            inv.resolver = [this, enabled, reply = std::move(inv.resolver)](bool ok, Json value) {
                if (ok) last_passthrough = enabled;
                reply(ok, std::move(value));
            };
        }
        if (inv.command == "set_cursor_hit_region" && inv.window_label == "pet") {
            inv.resolver = [this, reply = std::move(inv.resolver)](bool ok, Json value) {
                if (ok) {
                    last_passthrough = -1;  // neither all nor nothing
                    ++hit_regions;
                }
                reply(ok, std::move(value));
            };
        }
        return false;
    };
}

Json PetStandIns::snapshot(bool ready) {
    return {
        {"ready", ready},          {"pets", Json::array()},      {"sessionStatus", "signedOut"}, {"petListOk", true},
        {"petListError", nullptr}, {"creditsPrefetched", false}, {"networkTasks", Json::array()}};
}

std::optional<XWindowInfo> pet_x_window() {
    return x_window_titled(getpid(), "Tovalin");
}

// A missing row, a failed step and a database error all come back as nullopt, so a caller that
// polls simply tries again.
std::optional<std::string> stored_pet_position(App& app) {
    auto value =
        database_state(app).with_connection([](sqlite::Connection& conn) -> Result<std::optional<std::string>> {
            auto q = conn.prepare("SELECT value FROM app_state WHERE key = 'pet_position'");
            if (!q) return fail(q.error());
            auto row = q->step();
            if (!row || !*row) return std::optional<std::string>();
            auto text = q->text(0);
            if (!text) return fail(text.error());
            return std::optional<std::string>(*text);
        });
    return value ? *value : std::nullopt;
}

// Has two waits of 30 s each, so a failing run can take about a minute.
bool start_and_wait_for_rest(ShellRun& run, App& app, PetStandIns& stand_ins) {
    // The pointer of an earlier run stays where it was: keep it away from the pet's path.
    if (std::system("xdotool mousemove 1919 0") != 0) return false;
    register_all_commands(app);
    if (!run.pump_until([&] { return stand_ins.snapshot_read.load(); }, 30000)) return false;
    // The page reads the snapshot once it listens, so an event sent before that flag was set could
    // go unheard.
    app.emit("startup-ready", PetStandIns::snapshot(true));
    return run.pump_until(
        [&] {
            auto w = pet_x_window();
            return w && w->mapped && stored_pet_position(app).has_value();
        },
        30000);
}

int with_pet_at_rest(const std::function<void(const TempHome&)>& seed, const PetAtRest& body) {
    TempHome home;
    seed(home);
    auto context = make_application_context();
    PetStandIns stand_ins;
    return run_in_gtk_shell(
        context,
        [&](platform::GtkShell& shell, App& app) {
            ShellRun run{shell};
            // A failed ASSERT returns from this lambda, so the body does not run when the wait has
            // failed.
            ASSERT_TRUE(start_and_wait_for_rest(run, app, stand_ins)) << "the pet never came to rest";
            body(shell, app, run, stand_ins);
        },
        stand_ins.intercept());
}

int with_pet_at_rest(const PetAtRest& body) {
    return with_pet_at_rest([](const TempHome& home) { seed_pet_on_disk(home); }, body);
}

// Averages the positions of the pixels with alpha 255 in the image's own pixels, then scales to
// the laid-out size; the 0.5 aims at a pixel's centre. For a frame 128 pixels wide, laid out 256
// wide at x 10, a mean of 63.5 gives 10 + 64 × 256 / 128 = 138. The anonymous cross-origin load
// keeps the canvas readable, as getImageData throws on a tainted one.
std::optional<std::pair<int, int>> pet_opaque_point(ShellRun& run) {
    // The frame on show, read at its natural size and mapped back onto where it is laid out.
    auto r = run.call(
        "pet", std::string(kShownFrameScript) +
                   "if (!shown) return null;"
                   "const img = new Image(); img.crossOrigin = 'anonymous'; img.src = shown.src; await img.decode();"
                   "const c = document.createElement('canvas'); c.width = img.naturalWidth;"
                   "c.height = img.naturalHeight; const g = c.getContext('2d'); g.drawImage(img, 0, 0);"
                   "const d = g.getImageData(0, 0, c.width, c.height).data;"
                   "let n = 0, sx = 0, sy = 0;"
                   "for (let y = 0; y < c.height; y++) for (let x = 0; x < c.width; x++)"
                   "  if (d[(y * c.width + x) * 4 + 3] === 255) { n++; sx += x; sy += y; }"
                   "if (!n) return null; const [bx, by, bw, bh] = shown.at;"
                   "return { x: Math.round(bx + (sx / n + 0.5) * bw / c.width),"
                   "         y: Math.round(by + (sy / n + 0.5) * bh / c.height) };");
    if (!r || !r->is_object()) return std::nullopt;
    return std::pair{(*r)["x"].get<int>(), (*r)["y"].get<int>()};
}

}  // namespace tovalin::testing
