#pragma once
// The pet on the desktop in the real application: a pet seeded on disk in a temporary HOME,
// the stand-ins for what start-up and the account data will answer, and the wait until the
// pet has come in and rests.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "support/gtk_shell_run.hpp"
#include "support/temp_home.hpp"
#include "support/x11_windows.hpp"

namespace tovalin::testing {

inline constexpr const char* kSeededPet = "0b7e2a4c-1d3f-4a5b-9c6d-7e8f9a0b1c2d";

// The pet row, its runtime row, the preferences naming it, and basic clips made of the page's
// test frames (128 × 128 at 8 fps, transparent but for a block low in the middle).
void seed_pet_on_disk(const TempHome& home, std::optional<std::string> stored_position = {});

// A clip of the seeded pet: square frames of `size` pixels as WebP files' bytes, at 8 fps.
struct SeededClip {
    std::string key;
    std::uint32_t size = 128;
    std::vector<std::string> webp_frames;
};
// The same pet with these clips instead.
void seed_pet_on_disk(const TempHome& home, const std::vector<SeededClip>& clips,
                      std::optional<std::string> stored_position = {});

// Answers what start-up and the account data will answer once they exist, and counts what the
// pet page asks for.
struct PetStandIns {
    std::atomic<bool> snapshot_read{false};
    std::atomic<int> reveals{0};
    std::atomic<int> drag_begins{0};
    std::atomic<int> last_passthrough{-1};  // -1 unknown, else the last switch made
    std::atomic<int> hit_regions{0};        // hit regions applied
    std::atomic<long> pet_calls{0};         // every command call of the pet page
    std::atomic<long> cursor_polls{0};      // its get_mouse_position calls

    InvokeIntercept intercept();
    static Json snapshot(bool ready);
};

std::optional<XWindowInfo> pet_x_window();

// Announces start-up once the pet page has asked for the snapshot, and waits up to 30 s for the
// pet to come to rest (the entrance ends by storing where the pet stands). False when it never did.
bool start_and_wait_for_rest(ShellRun& run, App& app, PetStandIns& stand_ins);

// Runs `body` in the real application once the pet, seeded in a temporary HOME (by `seed`, or
// with the basic clips), has come to rest; the shell's exit code (7 when `body` returned).
using PetAtRest = std::function<void(platform::GtkShell&, App&, ShellRun&, PetStandIns&)>;
int with_pet_at_rest(const std::function<void(const TempHome&)>& seed, const PetAtRest& body);
int with_pet_at_rest(const PetAtRest& body);

// The stored place of the pet, when there is one.
std::optional<std::string> stored_pet_position(App& app);

// Page script that sets `shown` to the pet's frame as the page means to show it: its source,
// where it is laid out in window pixels ([x, y, width, height]) and whether the window's native
// sprite layer draws it (the page then holds no element for it); null without one.
inline constexpr const char* kShownFrameScript = R"JS(
const shown = (() => {
  const holder = document.querySelector('.pet-sprite .pet-frames');
  if (!holder) return null;
  const img = holder.querySelector('img.pet-frame');
  const src = img ? img.src : holder.dataset.frame;
  if (!src) return null;
  const place = img ? [img.style.left, img.style.top, img.style.width, img.style.height].map(parseFloat)
                    : holder.dataset.at.split(' ').map(Number);
  const h = holder.getBoundingClientRect();
  return { src, at: [h.left + place[0], h.top + place[1], place[2], place[3]], native: !img };
})();
)JS";

// A point of the drawn pet in window coordinates: the middle of its fully opaque pixels.
std::optional<std::pair<int, int>> pet_opaque_point(ShellRun& run);

}  // namespace tovalin::testing
