// What an idle pet costs on the desktop. The real application (GTK shell, real windows and
// pages, a pet seeded on disk) is measured side by side with bare pages in a window of the same
// shell and size that only show the same clip's frames at the same times:
//   - the pet idling with the pointer away, with the pointer moving over it, asleep, hidden,
//     and idling once more after the floors: its frames drawn by the pet window's native sprite
//     layer under a composited view, the letters and symbols over them by the same layer;
//   - the floor: the idle clip's frames shown by the cheapest drawing paths (an <img> whose
//     source is swapped, pre-decoded images swapped in, a canvas drawn at the frame times);
//   - the pet page's earlier loop on a bare page: a canvas on every animation frame with one
//     cursor poll through the bridge per frame and the pass-through sent on change;
//   - the floors above are drawn without the engine's compositor, which trails on this engine
//     (pixels turning transparent keep what was drawn before); the same pages in a composited
//     window of the same web process;
//   - the floor of the pet window's way of drawing: a bare page in a window with the native
//     sprite layer handing it each frame when due (with the holder named and read as the pet
//     page does; and the same frame each time, which the layer does not draw again);
//   - native drawing in processes of their own: a bare GTK window blitting the pre-decoded
//     frames with cairo SOURCE (the native floor), and xpenguins, a native desktop toy;
//   - the control panel on its Actions tab previewing an 8 fps clip, then the hide-and-seek
//     miniature, then closed.
// Prints, per situation, the CPU time per second of the application process and of its web
// processes (utime + stime from /proc/<pid>/stat; for the native rows, of their own process),
// of the X server (what drawing costs it counts too), the pet page's bridge calls per second
// and the frames drawn per second. Run under Xvfb:
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- build/bench/bench_pet_idle
// BENCH_SECONDS sets the window of each situation (30 s by default). With the argument
// "memory" it prints instead the proportional set size (PSS) and the private pages of the
// application and every process it started, in all and per process, after 1 minute and after
// 10 minutes (BENCH_MINUTES) of the pet idling.
// BENCH_ONLY runs only the situations whose name holds one of the given texts (separated by
// '|'). BENCH_SETTLE sets how long the pet idles after start-up before the first situation (60 s
// by default): the pages' code is still being compiled in the first minute.
// BENCH_THREADS lists, after each situation, the CPU of each thread of the application and of
// its web processes (threads of one name together). BENCH_DEBUG lists, before each situation,
// the mapped windows and the running animations of the page measured. No test asserts a time.
#include <dirent.h>
#include <fmt/format.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "media/manifest.hpp"
#include "media/webp.hpp"
#include "platform/gtk/sprite_layer.hpp"
#include "program/config.hpp"
#include "support/gtk_shell_run.hpp"
#include "support/pet_on_disk.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"
#include "support/x11_windows.hpp"
#include "tray/tray.hpp"

using namespace tovalin;
using tovalin::testing::ShellRun;

namespace {

namespace fs = std::filesystem;

// utime + stime in clock ticks of one process, with its command name.
// User and system CPU ticks from a stat file of /proc.
long stat_ticks(const std::string& path, std::string* name = nullptr, pid_t* ppid = nullptr) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return 0;
    if (name) *name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; rest >> field; ++i) {
        if (i == 4 && ppid) *ppid = std::atoi(field.c_str());
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

long cpu_ticks(pid_t pid, std::string* name = nullptr, pid_t* ppid = nullptr) {
    return stat_ticks("/proc/" + std::to_string(pid) + "/stat", name, ppid);
}

// The web processes this process started.
std::vector<pid_t> web_processes() {
    std::vector<pid_t> out;
    DIR* dir = opendir("/proc");
    while (dirent* e = readdir(dir)) {
        pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::string name;
        pid_t ppid = 0;
        (void)cpu_ticks(pid, &name, &ppid);
        if (ppid == getpid() && name.starts_with("WebKitWebProces")) out.push_back(pid);
    }
    closedir(dir);
    return out;
}

long web_ticks() {
    long total = 0;
    for (pid_t pid : web_processes()) total += cpu_ticks(pid);
    return total;
}

// The X server of $DISPLAY (an Xvfb or Xorg whose arguments name the display), or 0.
pid_t x_server_pid() {
    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    if (auto dot = display.find('.', display.find(':')); dot != std::string::npos) display.resize(dot);
    DIR* dir = opendir("/proc");
    pid_t found = 0;
    while (dirent* e = readdir(dir)) {
        pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::string name;
        (void)cpu_ticks(pid, &name);
        if (name != "Xvfb" && name != "Xorg") continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        std::string args((std::istreambuf_iterator<char>(in)), {});
        for (std::size_t at = 0; at < args.size(); at = args.find('\0', at) + 1) {
            if (args.compare(at, display.size() + 1, display.c_str(), display.size() + 1) == 0) found = pid;
            if (args.find('\0', at) == std::string::npos) break;
        }
    }
    closedir(dir);
    return found;
}

// CPU ticks of a process and every process below it.
long tree_ticks(pid_t root) {
    long total = cpu_ticks(root);
    DIR* dir = opendir("/proc");
    while (dirent* e = readdir(dir)) {
        pid_t pid = std::atoi(e->d_name), ppid = 0;
        if (pid > 0 && (cpu_ticks(pid, nullptr, &ppid), ppid == root)) total += tree_ticks(pid);
    }
    closedir(dir);
    return total;
}

// CPU ticks of every thread of the application and of its web processes, by process and thread
// name ("app/tovalin-pointer", "web/ReceiveQueue"), threads of one name added up.
std::map<std::string, long> thread_ticks() {
    std::map<std::string, long> out;
    auto add_threads = [&](pid_t pid, const std::string& who) {
        std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
        DIR* dir = opendir(tasks.c_str());
        if (!dir) return;
        while (dirent* e = readdir(dir)) {
            if (std::atoi(e->d_name) <= 0) continue;
            std::string name;
            long ticks = stat_ticks(tasks + e->d_name + "/stat", &name);
            out[who + "/" + name] += ticks;
        }
        closedir(dir);
    };
    add_threads(getpid(), "app");
    for (pid_t pid : web_processes()) add_threads(pid, "web");
    return out;
}

// Runs the main loop for `ms`, sleeping in it between events (no polling of its own).
void idle(int ms) {
    bool done = false;
    g_timeout_add(
        ms, [](gpointer d) -> gboolean { return *static_cast<bool*>(d) = true, G_SOURCE_REMOVE; }, &done);
    while (!done) g_main_context_iteration(nullptr, TRUE);
}

// Counts what a page draws: draws into a canvas on the page, images swapped in or re-sourced,
// and frames handed to the window's native sprite layer (the holder names each one).
constexpr const char* kFrameCounter =
    "if (window.__frames === undefined) { window.__frames = 0;"
    "  const draw = CanvasRenderingContext2D.prototype.drawImage;"
    "  CanvasRenderingContext2D.prototype.drawImage = function (...a) {"
    "    if (this.canvas.isConnected) window.__frames++; return draw.apply(this, a); };"
    "  new MutationObserver((ms) => { for (const m of ms)"
    "    if (m.type === 'attributes' || [...m.addedNodes].some((n) => n.nodeName === 'IMG')) window.__frames++; })"
    "  .observe(document.documentElement, { subtree: true, childList: true, attributes: true,"
    "    attributeFilter: ['src', 'data-frame'] }); }"
    "return window.__frames;";

struct Row {
    std::string what;
    double app_ms, web_ms, x_ms, calls, frames;
};

// Whether BENCH_ONLY (texts separated by '|') lets the situation `what` run.
bool selected(const std::string& what) {
    const char* only = std::getenv("BENCH_ONLY");
    if (!only) return true;
    std::string texts = only;
    for (std::size_t at = 0; at <= texts.size();) {
        auto end = std::min(texts.find('|', at), texts.size());
        if (auto text = texts.substr(at, end - at); !text.empty() && what.find(text) != std::string::npos) return true;
        at = end + 1;
    }
    return false;
}

class Bench {
public:
    Bench(ShellRun& run, int seconds) : m_run(run), m_seconds(seconds) {}

    // Measures one situation; `page` is the window whose frames are counted, `calls` counts the
    // bridge calls of the page measured. With `other`, that process (and those below it) is
    // measured in the place of the application and its web processes.
    void measure(const std::string& what, const std::string& page, const std::function<long()>& calls,
                 pid_t other = 0) {
        if (!selected(what)) return;
        if (!page.empty()) (void)m_run.call(page, kFrameCounter);
        if (std::getenv("BENCH_DEBUG")) {
            for (auto& w : tovalin::testing::x_windows_of(getpid()))
                if (w.mapped) std::printf("  mapped: %s %dx%d\n", w.title.c_str(), w.width, w.height);
            auto a =
                page.empty()
                    ? Result<Json>(Json(nullptr))
                    : m_run.call(page, "return document.getAnimations().map((a) => a.animationName || 'x').join(',');");
            if (a) std::printf("  animations: %s\n", a->dump().c_str());
        }
        idle(1000);
        long frames0 = frames(page), calls0 = calls();
        bool by_thread = std::getenv("BENCH_THREADS") != nullptr && !other;
        auto threads0 = by_thread ? thread_ticks() : std::map<std::string, long>{};
        auto self = [&] { return other ? tree_ticks(other) : cpu_ticks(getpid()); };
        auto web = [&] { return other ? 0 : web_ticks(); };
        auto x = [&] { return m_x_server ? cpu_ticks(m_x_server) : 0; };
        long self0 = self(), web0 = web(), x0 = x();
        idle(m_seconds * 1000);
        long self1 = self(), web1 = web(), x1 = x();
        long called = calls() - calls0;
        double tick_ms = 1000.0 / sysconf(_SC_CLK_TCK);
        Row row{what,
                (self1 - self0) * tick_ms / m_seconds,
                (web1 - web0) * tick_ms / m_seconds,
                (x1 - x0) * tick_ms / m_seconds,
                double(called) / m_seconds,
                double(frames(page) - frames0) / m_seconds};
        std::printf("%-58s %8.1f %8.1f %8.1f %8.1f %8.1f %7.1f %7.1f\n", row.what.c_str(), row.app_ms, row.web_ms,
                    row.app_ms + row.web_ms, row.x_ms, row.app_ms + row.web_ms + row.x_ms, row.calls, row.frames);
        if (by_thread)
            for (const auto& [thread, ticks] : thread_ticks())
                if (long spent = ticks - threads0[thread]; spent > 0)
                    std::printf("    %-54s %8.1f\n", thread.c_str(), spent * tick_ms / m_seconds);
        std::fflush(stdout);
        m_rows.push_back(row);
    }

    const std::vector<Row>& rows() const { return m_rows; }

private:
    long frames(const std::string& page) {
        if (page.empty()) return 0;
        auto r = m_run.call(page, "return window.__frames ?? 0;");
        return r && r->is_number() ? r->get<long>() : 0;
    }

    ShellRun& m_run;
    int m_seconds;
    pid_t m_x_server = x_server_pid();
    std::vector<Row> m_rows;
};

// A bare page: the app's page emptied, then one of the drawing loops below over the given frames
// (asset URLs), 8 frames per second on the clip's own timeline.
std::string floor_page(const std::string& mode, const Json& urls) {
    return fmt::format(
        R"JS(
window.__stop && window.__stop();
document.body.replaceChildren();
window.__animations = document.getAnimations().length;
document.documentElement.style.background = document.body.style.background = 'transparent';
const urls = {urls}, mode = '{mode}', fps = 8, box = document.createElement('div');
box.style.cssText = 'position:fixed;left:24px;top:16px;width:205px;height:205px;overflow:hidden';
document.body.appendChild(box);
const images = await Promise.all(urls.map(async (u) => {{
  const i = new Image(); i.decoding = 'async'; i.src = u; await i.decode(); return i; }}));
const place = (el) => {{ el.style.cssText = 'position:absolute;left:0;top:0;width:205px;height:205px'; return el; }};
let canvas = null, ctx = null, shown = null;
if (mode === 'src' || mode === 'static' || mode === 'timer') {{ shown = place(new Image()); shown.src = urls[0]; box.appendChild(shown); }}
else if (mode === 'swap') {{ images.forEach(place); box.appendChild(images[0]); shown = images[0]; }}
else if (mode.startsWith('layer')) {{ /* the window's native layer draws the frames */ }}
else {{ canvas = place(document.createElement('canvas')); canvas.width = canvas.height = 205; box.appendChild(canvas);
  ctx = canvas.getContext('2d'); }}
const draw = (i) => {{
  if (mode === 'static' || mode === 'timer') return;
  if (mode === 'src') shown.src = urls[i];
  else if (mode === 'swap') {{ box.replaceChild(images[i], shown); shown = images[i]; }}
  else if (mode === 'layer') window.webkit.messageHandlers.tovalinSprite.postMessage(
    JSON.stringify({{ frame: urls[i], rect: [24, 16, 205, 205] }}));
  else if (mode === 'layer-same') window.webkit.messageHandlers.tovalinSprite.postMessage(
    JSON.stringify({{ frame: urls[0], rect: [24, 16, 205, 205] }}));
  else if (mode === 'layer-dom') {{
    // what the pet page adds per frame: the holder names the frame, and its place is read
    box.dataset.frame = urls[i];
    const r = box.getBoundingClientRect();
    box.dataset.at = `${{r.left}} ${{r.top}} ${{r.width}} ${{r.height}}`;
    window.webkit.messageHandlers.tovalinSprite.postMessage(
      JSON.stringify({{ frame: urls[i], rect: [r.left, r.top, r.width, r.height] }}));
  }}
  else {{ ctx.clearRect(0, 0, 205, 205); ctx.drawImage(images[i], 0, 0, 205, 205); }}
}};
const start = performance.now();
let live = true, last = -1, timer = 0, frame = 0, polling = false, passthrough;
window.__stop = () => {{ live = false; clearTimeout(timer); cancelAnimationFrame(frame); }};
window.__calls = 0;
const index = (now) => Math.floor(((now - start) * fps) / 1000) % images.length;
const ipc = window.__TOVALIN_IPC__;
if (mode === 'static') {{
  // the first frame stays
}} else if (mode === 'per-frame') {{
  // the earlier pet loop: every animation frame, one cursor poll at most in flight, the frame
  // drawn when its index changed, and the pass-through sent when it changed
  const tick = () => {{
    if (!live) return;
    frame = requestAnimationFrame(tick);
    if (!polling) {{ polling = true; window.__calls++;
      ipc.invoke('get_mouse_position', {{}}).then((p) => {{
        polling = false; const over = p.x >= 0 && p.y >= 0 && p.x <= 253 && p.y <= 221;
        if (over !== passthrough) {{ passthrough = over; }} }}, () => (polling = false)); }}
    const i = index(performance.now());
    if (i !== last) {{ last = i; draw(i); }}
  }};
  frame = requestAnimationFrame(tick);
}} else {{
  // woken only when the next frame is due
  const tick = () => {{
    if (!live) return;
    const now = performance.now(), i = index(now);
    if (i !== last) {{ last = i; draw(i); }}
    const due = start + (Math.floor(((now - start) * fps) / 1000) + 1) * 1000 / fps;
    timer = setTimeout(tick, Math.max(1, due - performance.now()));
  }};
  tick();
}}
return true;
)JS",
        fmt::arg("urls", urls.dump()), fmt::arg("mode", mode));
}

// The frame files of one of the seeded pet's clips, in order.
std::vector<std::string> clip_files(const tovalin::testing::TempHome& home, const std::string& clip) {
    std::vector<std::string> files;
    for (auto& e : fs::directory_iterator(home.data_dir() / "pets" / tovalin::testing::kSeededPet / clip))
        if (e.path().extension() == ".webp") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Runs `fn` while the pointer sweeps back and forth across the lower part of a window (where the
// pet's frames are opaque in the middle), one move every 40 ms, moved as a mouse moves it (raw
// device motion) by a child process (its CPU is not the application's); the pointer is put away
// after.
// With `focus_held` a window of the bench's own holds the keyboard focus meanwhile, as the
// window last clicked does under a window manager; without it (no window manager on Xvfb) the
// focus follows the pointer into and out of the parts of the pet window that take it.
void with_pointer_sweeping(const tovalin::testing::XWindowInfo& w, bool focus_held, const std::function<void()>& fn) {
    int y = w.y + w.height - 40, x0 = w.x + 40, x1 = w.x + w.width - 40;
    std::optional<tovalin::testing::XClickTarget> focused;
    if (focus_held) {
        focused.emplace(0, 0, 8, 8);
        while (!focused->viewable()) idle(10);
        (void)focused->take_focus();
    } else {
        (void)tovalin::testing::x_focus_follows_pointer();
    }
    {
        tovalin::testing::ChildProcess mover(
            {"/proc/self/exe", "sweep", std::to_string(x0), std::to_string(x1), std::to_string(y)});
        fn();
        mover.terminate();
        (void)mover.wait(std::chrono::seconds(5));
    }
    (void)tovalin::testing::x_move_pointer(1919, 0);
}

// Memory in KiB of a process and every process below it: the proportional set size (PSS, the
// goal's figure) and the private pages alone. PSS also moves when other programs on the machine
// start or stop sharing the same libraries; the private pages are this application's own.
struct Memory {
    long pss = 0;
    long private_kib = 0;
};

Memory memory_of(pid_t pid) {
    Memory m;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        if (line.starts_with("Pss:")) m.pss += std::atol(line.c_str() + 4);
        if (line.starts_with("Private_Clean:")) m.private_kib += std::atol(line.c_str() + 14);
        if (line.starts_with("Private_Dirty:")) m.private_kib += std::atol(line.c_str() + 14);
    }
    return m;
}

// One line per process (pid, name, PSS, private) into `out`; returns the sum over the tree.
Memory memory_tree(pid_t root, std::vector<std::string>* out = nullptr) {
    Memory total = memory_of(root);
    if (out) {
        std::string name;
        std::ifstream("/proc/" + std::to_string(root) + "/comm") >> name;
        out->push_back(
            fmt::format("  {:>7} {:<18} PSS {:>8} KiB, private {:>8} KiB", root, name, total.pss, total.private_kib));
    }
    DIR* dir = opendir("/proc");
    while (dirent* e = readdir(dir)) {
        pid_t pid = std::atoi(e->d_name);
        pid_t ppid = 0;
        if (pid > 0 && (cpu_ticks(pid, nullptr, &ppid), ppid == root)) {
            Memory m = memory_tree(pid, out);
            total.pss += m.pss;
            total.private_kib += m.private_kib;
        }
    }
    closedir(dir);
    return total;
}

Memory print_memory(const std::string& when) {
    std::vector<std::string> lines;
    Memory m = memory_tree(getpid(), &lines);
    std::printf("after %s idle: PSS of all processes %ld KiB, private %ld KiB\n", when.c_str(), m.pss, m.private_kib);
    for (auto& l : lines) std::printf("%s\n", l.c_str());
    std::fflush(stdout);
    return m;
}

// The native floor, in a process of its own: a transparent GTK window of the pet window's size
// at (x, y) showing the clip's frames, each decoded once, drawn with cairo SOURCE into the
// same 205 px box at 8 frames per second on the clip's own timeline, as a native desktop toy
// draws. Runs until it is killed.
[[noreturn]] void native_floor(int x, int y, const std::vector<std::string>& files) {
    gtk_init(nullptr, nullptr);
    struct Floor {
        std::vector<cairo_surface_t*> frames;
        std::size_t index = 0;
        gint64 start = g_get_monotonic_time();
        GtkWidget* window = nullptr;
    };
    static Floor floor;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        auto frame = decode_webp_rgba(bytes);
        if (!frame) std::exit(1);
        auto* surface = platform::premultiplied_surface({frame->width, frame->height, std::move(frame->pixels)});
        if (!surface) std::exit(1);
        floor.frames.push_back(surface);
    }
    if (floor.frames.empty()) std::exit(1);
    floor.window = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_title(GTK_WINDOW(floor.window), "Bench native floor");
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(floor.window)))
        gtk_widget_set_visual(floor.window, rgba);
    gtk_widget_set_app_paintable(floor.window, TRUE);
    gtk_window_set_default_size(GTK_WINDOW(floor.window), 253, 221);
    gtk_window_move(GTK_WINDOW(floor.window), x, y);
    g_signal_connect(floor.window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                         cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                         cairo_set_source_rgba(cr, 0, 0, 0, 0);
                         cairo_paint(cr);
                         cairo_surface_t* frame = floor.frames[floor.index];
                         double k = 205.0 / cairo_image_surface_get_width(frame);
                         cairo_translate(cr, 24, 16);
                         cairo_scale(cr, k, k);
                         cairo_set_source_surface(cr, frame, 0, 0);
                         cairo_paint(cr);
                         return TRUE;
                     }),
                     nullptr);
    gtk_widget_show(floor.window);
    // Woken only when the next frame is due; the window is redrawn only when its index changed.
    struct Tick {
        static gboolean run(gpointer) {
            gint64 elapsed = g_get_monotonic_time() - floor.start;
            std::size_t n = std::size_t(elapsed * 8 / 1'000'000);
            if (std::size_t index = n % floor.frames.size(); index != floor.index) {
                floor.index = index;
                gtk_widget_queue_draw(floor.window);
            }
            gint64 due = floor.start + gint64(n + 1) * 1'000'000 / 8;
            g_timeout_add(guint(std::max<gint64>(1, (due - g_get_monotonic_time() + 999) / 1000)), run, nullptr);
            return G_SOURCE_REMOVE;
        }
    };
    Tick::run(nullptr);
    gtk_main();
    std::exit(0);
}

// The page tests' nine hide-and-seek frames as the seeded pet's hide_seek clip (the Actions
// tab's miniature of the game). They differ in size; a clip's frames all have the manifest's
// size, so each is set bottom-centred on a transparent 128 x 128 frame.
void seed_hide_seek(const tovalin::testing::TempHome& home) {
    fs::path from = fs::path(TOVALIN_SOURCE_DIR) / "ui/tests/fixtures/pet/hide_seek";
    fs::path dir = home.data_dir() / "pets" / tovalin::testing::kSeededPet / "hide_seek";
    fs::create_directories(dir);
    Manifest m;
    m.clip_key = "hide_seek";
    m.fps = 8;
    m.width = m.height = 128;
    for (std::size_t i = 0; fs::exists(from / fmt::format("frame_{:03}.webp", i)); ++i) {
        std::ifstream in(from / fmt::format("frame_{:03}.webp", i), std::ios::binary);
        auto piece = decode_webp_rgba(std::string((std::istreambuf_iterator<char>(in)), {}));
        if (!piece || piece->width > m.width || piece->height > m.height) {
            std::fprintf(stderr, "hide_seek frame %zu cannot be seeded\n", i);
            return;
        }
        RgbaFrame frame(m.width, m.height);
        const std::uint32_t left = (m.width - piece->width) / 2, top = m.height - piece->height;
        for (std::uint32_t y = 0; y < piece->height; ++y)
            std::copy_n(&piece->pixels[std::size_t(y) * piece->width * 4], std::size_t(piece->width) * 4,
                        &frame.pixels[(std::size_t(top + y) * m.width + left) * 4]);
        auto bytes = encode_webp_lossless(frame.pixels.data(), frame.width, frame.height);
        if (!bytes) {
            std::fprintf(stderr, "hide_seek frame %zu: %s\n", i, bytes.error().c_str());
            return;
        }
        m.frames.push_back(frame_file_name(i));
        std::ofstream(dir / m.frames.back(), std::ios::binary) << *bytes;
    }
    if (!write_clip_manifest(dir, m)) std::fprintf(stderr, "no hide_seek manifest\n");
}

bool set_clip(ShellRun& run, App& app, const std::string& clip) {
    app.emit_to("pet", "pet-action-play", Json(clip));
    return run.wait_for("pet",
                        fmt::format("return document.querySelector('.pet-sprite')?.dataset.clip === '{}';", clip));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "sweep")
        tovalin::testing::x_sweep_pointer(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), 8,
                                          std::chrono::milliseconds(40));
    if (argc > 4 && std::string(argv[1]) == "native-floor")
        native_floor(std::atoi(argv[2]), std::atoi(argv[3]), std::vector<std::string>(argv + 4, argv + argc));
    bool memory = argc > 1 && std::string(argv[1]) == "memory";
    int minutes = std::getenv("BENCH_MINUTES") ? std::atoi(std::getenv("BENCH_MINUTES")) : 10;
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no X display: run under xvfb-run\n");
        return 2;
    }
    int seconds = std::getenv("BENCH_SECONDS") ? std::atoi(std::getenv("BENCH_SECONDS")) : 30;
    if (seconds <= 0) seconds = 30;
    int settle_seconds = std::getenv("BENCH_SETTLE") ? std::atoi(std::getenv("BENCH_SETTLE")) : 60;
    tovalin::testing::TempHome home;
    tovalin::testing::seed_pet_on_disk(home);
    seed_hide_seek(home);
    auto context = make_application_context();
    tovalin::testing::PetStandIns stand_ins;
    int failed = 0;
    tovalin::testing::run_in_gtk_shell(
        context,
        [&](platform::GtkShell& shell, App& app) {
            ShellRun run{shell};
            if (!tovalin::testing::start_and_wait_for_rest(run, app, stand_ins)) {
                std::fprintf(stderr, "the pet never came to rest\n");
                failed = 1;
                return;
            }
            auto pet = tovalin::testing::pet_x_window().value();
            if (memory) {
                idle(60'000);
                Memory first = print_memory("1 minute");
                idle((minutes - 1) * 60'000);
                Memory last = print_memory(fmt::format("{} minutes", minutes));
                std::printf("change: PSS %+.1f %%, private %+.1f %%\n", 100.0 * (last.pss - first.pss) / first.pss,
                            100.0 * (last.private_kib - first.private_kib) / first.private_kib);
                return;
            }
            Bench bench(run, seconds);
            auto pet_calls = [&] { return stand_ins.pet_calls.load(); };
            // The bridge calls a bench page has made.
            auto calls_of = [&](std::string label) {
                return [&run, label]() -> long {
                    auto r = run.call(label, "return window.__calls ?? 0;");
                    return r && r->is_number() ? r->get<long>() : 0;
                };
            };
            auto page_calls = calls_of("bench");
            std::printf("%d s per situation; CPU in ms per second of wall time\n", seconds);
            std::printf("%-58s %8s %8s %8s %8s %8s %7s %7s\n", "situation", "app", "web", "app+web", "X", "all",
                        "calls/s", "frames/s");
            // The pet alone on the desktop: the control panel closed, the greeting's bubble gone.
            (void)app.windows().hide("control-panel");
            auto bubble_shown = [] {
                auto bubble = tovalin::testing::x_window_titled(getpid(), "Tovalin Bubble");
                return bubble && bubble->mapped;
            };
            run.pump_until(bubble_shown, 5000);
            run.pump_until([&] { return !bubble_shown(); }, 30000);
            // Start-up work (the pages' code still being compiled) settles before anything is measured.
            idle(settle_seconds * 1000);

            bench.measure("native layer: pet idle, pointer away (sit_idle/lick_paw, 8 fps)", "pet", pet_calls);

            with_pointer_sweeping(pet, true, [&] {
                bench.measure("native layer: pet idle, pointer over it, focus held elsewhere", "pet", pet_calls);
            });
            with_pointer_sweeping(pet, false, [&] {
                bench.measure("native layer: pet idle, pointer over it, focus follows it", "pet", pet_calls);
            });

            if (set_clip(run, app, "sleep_loop"))
                bench.measure("native layer: pet asleep (sleep_loop, 8 fps, letters)", "pet", pet_calls);
            else
                std::printf("the pet did not fall asleep\n");

            on_tray_menu_event(app, "toggle_pet");
            run.pump_until([] {
                auto w = tovalin::testing::pet_x_window();
                return w && !w->mapped;
            });
            bench.measure("native layer: pet hidden", "pet", pet_calls);

            // The bare pages, in a window of the pet's size, while the pet stays hidden.
            WindowConfig config{.label = "bench",
                                .route = "/bubble",
                                .title = "Bench",
                                .width = 253,
                                .height = 221,
                                .visible = true,
                                .focus = false,
                                .always_on_top = true,
                                .skip_taskbar = true,
                                .shadow = false,
                                .hover_moves = false};
            // Opens a bench window where the pet stands, its page ready; false (and the run
            // failed) when it cannot be made.
            auto open_bench_window = [&](const WindowConfig& window) {
                if (auto made = shell.create_window(window); !made) {
                    std::fprintf(stderr, "no window %s: %s\n", window.label.c_str(), made.error().c_str());
                    failed = 1;
                    return false;
                }
                (void)app.windows().set_position(window.label, {double(pet.x), double(pet.y)});
                if (run.wait_for(window.label,
                                 "return document.readyState === 'complete' && !!window.__TOVALIN_IPC__;"))
                    return true;
                std::fprintf(stderr, "the page of %s never became ready\n", window.label.c_str());
                failed = 1;
                return false;
            };
            if (!open_bench_window(config)) return;
            Json urls = Json::array();
            for (auto& f : clip_files(home, "sit_idle")) {
                // as the page's asset URLs are made
                auto u = run.call("bench",
                                  fmt::format("return 'asset://localhost/' + encodeURIComponent({});", Json(f).dump()));
                if (u && u->is_string()) urls.push_back(*u);
            }
            struct Floor {
                const char* mode;
                const char* what;
            };
            // Starts one of the drawing loops in a bench window; false (and the run failed) when
            // the page did not start it.
            auto start_floor = [&](const std::string& label, const char* mode) {
                auto started = run.call(label, floor_page(mode, urls));
                if (started && *started == Json(true)) return true;
                std::fprintf(stderr, "bench page %s in %s: %s\n", mode, label.c_str(),
                             started ? started->dump().c_str() : started.error().c_str());
                failed = 1;
                return false;
            };
            for (auto [mode, what] : {Floor{"static", "bare page, nothing drawn after the first frame"},
                                      Floor{"timer", "bare page, an 8 Hz timer that draws nothing"},
                                      Floor{"src", "floor: <img> source swapped at the frame times"},
                                      Floor{"swap", "floor: pre-decoded <img> swapped in at the frame times"},
                                      Floor{"canvas", "floor: canvas drawn at the frame times"},
                                      Floor{"per-frame", "earlier loop: canvas + cursor poll every animation frame"}}) {
                if (!start_floor("bench", mode)) continue;
                bench.measure(what, "bench", page_calls);
                if (std::string(mode) == "swap")
                    for (bool held : {true, false})
                        with_pointer_sweeping(pet, held, [&] {
                            bench.measure(held ? "floor: swapped, pointer moving over it, focus held elsewhere"
                                               : "floor: swapped, pointer moving over it, focus follows it",
                                          "bench", page_calls);
                        });
            }
            (void)run.call("bench", "window.__stop && window.__stop(); return true;");
            (void)app.windows().hide("bench");

            // The control panel on the Actions tab: a clip's preview loop, then the hide-and-seek
            // miniature (an animation frame each), then the panel closed again (its kept tabs stay).
            if (app.windows().show("control-panel")) {
                auto choose = [&](const std::string& key, const std::string& drawn) {
                    (void)run.call("control-panel", fmt::format("location.hash = '#/actions'; const r = "
                                                                "document.querySelector(\".is-actions "
                                                                ".control-panel-actions-row[data-key='{}']\"); "
                                                                "r && r.click(); return !!r;",
                                                                key));
                    return run.wait_for("control-panel",
                                        fmt::format("return !!document.querySelector(\"{}\");", drawn));
                };
                auto no_calls = [] { return 0L; };
                if (choose("sit_idle", ".is-actions [data-preview='sit_idle'] canvas[data-draws]"))
                    bench.measure("panel on Actions, previewing sit_idle (8 fps)", "control-panel", no_calls);
                else
                    std::printf("the Actions tab showed no preview of sit_idle\n");
                if (choose("hide_seek", ".is-actions canvas[data-mini-game][data-draws]"))
                    bench.measure("panel on Actions, hide-and-seek miniature", "control-panel", no_calls);
                else
                    std::printf("the Actions tab showed no hide-and-seek miniature\n");
                (void)app.windows().hide("control-panel");
                bench.measure("panel closed after the Actions tab", "control-panel", no_calls);
            }

            // Opens a bench window, measures the given drawing loops in it one after the other,
            // then stops the last and hides the window; false (and the run failed) when the
            // window cannot be made. The frames are counted where the page draws them.
            auto measure_floors = [&](const WindowConfig& window, std::initializer_list<Floor> floors,
                                      bool page_draws) {
                if (!open_bench_window(window)) return false;
                auto window_calls = calls_of(window.label);
                for (auto [mode, what] : floors) {
                    if (!start_floor(window.label, mode)) continue;
                    bench.measure(what, page_draws ? window.label : "", window_calls);
                }
                (void)run.call(window.label, "window.__stop && window.__stop(); return true;");
                (void)app.windows().hide(window.label);
                return true;
            };

            // What the pet window's way of drawing costs at the least: a bare page in a window with
            // the native sprite layer (as the pet's), handing it each frame when it is due.
            WindowConfig layered = config;
            layered.label = "bench-layer";
            layered.title = "Bench layer";
            layered.composited = true;
            layered.native_sprites = true;
            if (!measure_floors(layered,
                                {Floor{"layer", "layer floor: a bare page hands each frame to the layer"},
                                 Floor{"layer-dom", "layer floor: the same, the holder named and read"},
                                 Floor{"layer-same", "layer floor: the same first frame handed over each time"}},
                                false))
                return;

            // The same pages through the engine's compositor, in a window of their own in the
            // same web process (the one above draws without it, and trails).
            WindowConfig composited = config;
            composited.label = "bench-composited";
            composited.title = "Bench composited";
            composited.composited = true;
            if (!measure_floors(composited,
                                {Floor{"timer", "composited: an 8 Hz timer that draws nothing"},
                                 Floor{"swap", "composited: pre-decoded <img> swapped in"},
                                 Floor{"canvas", "composited: canvas drawn at the frame times"}},
                                true))
                return;

            // Native drawing, each in a process of its own measured with the X server: the
            // frames blitted by a bare GTK window, and a native desktop toy.
            auto no_calls = [] { return 0L; };
            if (selected("native floor")) {
                std::vector<std::string> argv{"/proc/self/exe", "native-floor", std::to_string(pet.x),
                                              std::to_string(pet.y)};
                for (auto& f : clip_files(home, "sit_idle")) argv.push_back(f);
                tovalin::testing::ChildProcess floor(argv);
                run.pump_until(
                    [&] {
                        auto w = tovalin::testing::x_window_titled(floor.pid(), "Bench native floor");
                        return w && w->mapped;
                    },
                    10000);
                bench.measure("native floor: GTK window, pre-decoded frames, cairo SOURCE", "", no_calls, floor.pid());
                floor.terminate();
                (void)floor.wait(std::chrono::seconds(5));
            }
            if (selected("xpenguins")) {
                tovalin::testing::ChildProcess toy({"xpenguins"});
                idle(2000);
                if (toy.running())
                    bench.measure("xpenguins (defaults)", "", no_calls, toy.pid());
                else
                    std::printf("xpenguins did not run (scripts/setup.sh installs it)\n");
                toy.terminate();
                (void)toy.wait(std::chrono::seconds(5));
            }

            // The pet once more, minutes later, with the bench windows gone: the web process keeps
            // settling for a while after start-up, so this shows how much of the first figures
            // was that rather than the pet.
            on_tray_menu_event(app, "toggle_pet");
            run.pump_until([] {
                auto w = tovalin::testing::pet_x_window();
                return w && w->mapped;
            });
            if (!set_clip(run, app, "sit_idle")) {
                std::fprintf(stderr, "the pet did not wake for its idle clip\n");
                failed = 1;
                return;
            }
            bench.measure("pet idle again after the floors, pointer away", "pet", pet_calls);
            with_pointer_sweeping(pet, true, [&] {
                bench.measure("pet idle again, pointer moving over it, focus held elsewhere", "pet", pet_calls);
            });
        },
        stand_ins.intercept());
    return failed;
}
