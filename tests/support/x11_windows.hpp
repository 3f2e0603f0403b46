#pragma once
// Reads the top-level windows of a process from the X server, as a window manager sees them.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tovalin::testing {

struct XWindowInfo {
    unsigned long id = 0;
    std::string title;
    bool mapped = false;
    int x = 0, y = 0, width = 0, height = 0;
};

std::vector<XWindowInfo> x_windows_of(pid_t pid);
std::optional<XWindowInfo> x_window_titled(pid_t pid, const std::string& title);
// A window the process mapped that is not among `before` (more than 100 px wide: a dialog, not a
// helper window), when there is one.
std::optional<XWindowInfo> new_x_window(pid_t pid, const std::vector<XWindowInfo>& before);
// Answers the next windows the process maps, one each, with `xdotool windowfocus --sync <id> <step>`
// (so a step is the rest of an xdotool command line, e.g. "key ctrl+a type name && xdotool key
// Return"). Empty when every step was sent, else what went wrong.
std::string answer_new_x_windows(pid_t pid, std::vector<XWindowInfo> seen, const std::vector<std::string>& steps);
// How many pixels of a window's contents, as the X server holds them, have this colour; nullopt
// when they cannot be read (the window is gone or not viewable).
std::optional<long> x_window_pixels_of_colour(unsigned long window, unsigned char r, unsigned char g, unsigned char b);
// A window's contents as the X server holds them: its depth and, per pixel, red, green, blue and
// alpha (alpha 255 where the window's visual has none); nullopt when they cannot be read.
struct XWindowImage {
    int depth = 0;
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    const unsigned char* at(int x, int y) const { return rgba.data() + (std::size_t(y) * width + x) * 4; }
};
std::optional<XWindowImage> x_window_image(unsigned long window);
// Whether a compositing manager holds the screen's selection (_NET_WM_CM_S0).
bool x_compositing_manager_running();
// Whether a window takes the pointer at a point of its own: its X input shape holds the point.
// nullopt when the shape cannot be read.
std::optional<bool> x_takes_pointer_at(unsigned long window, int x, int y);
// Sends WM_DELETE_WINDOW, as a window manager's close button does.
bool x_request_close(unsigned long window);
// Moves the pointer to a point of the screen as a pointing device does (XTest motion: raw device
// motion, crossings, moves); xdotool's mousemove warps it instead, which no device does.
bool x_move_pointer(int x, int y);

// Gives the keyboard focus to whichever window is under the pointer (X's PointerRoot focus, as
// a bare X server starts with and as a focus-follows-mouse desktop behaves).
bool x_focus_follows_pointer();
// Moves the pointer that way back and forth along a row, `step` pixels every `period`, for
// ever (a benchmark runs it in a child process of its own).
[[noreturn]] void x_sweep_pointer(int x0, int x1, int y, int step, std::chrono::milliseconds period);

// A plain X window of the test's own, on its own connection, that counts the button presses
// it receives.
class XClickTarget {
public:
    XClickTarget(int x, int y, int width, int height);
    ~XClickTarget();
    XClickTarget(const XClickTarget&) = delete;
    XClickTarget& operator=(const XClickTarget&) = delete;

    bool ok() const { return m_display && m_window; }
    bool viewable();
    // Presses received so far.
    int presses();
    // Takes the keyboard focus, as a window manager gives it to the window last clicked: the
    // focus then stays put while the pointer moves (without a window manager it follows the
    // pointer from window to window).
    bool take_focus();

private:
    void* m_display = nullptr;
    unsigned long m_window = 0;
    int m_presses = 0;
};

}  // namespace tovalin::testing
