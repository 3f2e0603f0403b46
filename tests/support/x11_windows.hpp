#pragma once
// Reads the top-level windows of a process from the X server, as a window manager sees them.
#include <sys/types.h>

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
// Sends WM_DELETE_WINDOW, as a window manager's close button does.
bool x_request_close(unsigned long window);

}  // namespace tovalin::testing
