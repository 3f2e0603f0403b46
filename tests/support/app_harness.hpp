#pragma once
// A test application: a temporary HOME with its own XDG directories, the in-memory shell, a
// run time and the application handle, with the dispatcher as the shell's invoke handler.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "app/config.hpp"
#include "core/runtime.hpp"
#include "platform/memory/memory_shell.hpp"
#include "support/temp_home.hpp"

namespace tovalin::testing {

struct Reply {
    bool ok = false;
    Json value;
};

class AppHarness {
public:
    AppHarness();
    ~AppHarness();

    // Creates the configured windows in the in-memory shell.
    void create_windows();
    // Calls a command as a page in `window` would and waits for its answer, running posted
    // main-thread work meanwhile.
    Reply call(std::string_view command, Json args = Json::object(), std::string_view window = "pet");

    TempHome home;
    ApplicationContext context;
    platform::MemoryShell shell;
    Runtime runtime;
    App app;
};

}  // namespace tovalin::testing
