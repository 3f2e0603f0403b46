#pragma once
// An X server of the test's own with several monitors: Xorg with the dummy video driver, one
// RandR output per monitor, since Xvfb has a single output and GTK counts monitors by output.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tovalin::testing {

struct DummyOutput {
    int x = 0, y = 0;
    int width = 0, height = 0;  // a mode the driver offers, such as 1280x1024 or 1024x768
};

class DummyXServer {
public:
    explicit DummyXServer(const std::vector<DummyOutput>& outputs);
    // The server runs until the test process ends: GTK never lets go of its display.
    ~DummyXServer();
    DummyXServer(const DummyXServer&) = delete;
    DummyXServer& operator=(const DummyXServer&) = delete;

    // Empty when the server runs with the asked outputs; otherwise why not.
    const std::string& error() const { return m_error; }
    // ":N"
    const std::string& display() const { return m_display; }

private:
    std::filesystem::path m_dir;
    pid_t m_pid = -1;
    std::string m_display;
    std::string m_error;
};

}  // namespace tovalin::testing
