#include "program/run.hpp"

#include <glib-unix.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/app.hpp"
#include "app/quit.hpp"
#include "core/build_info.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/panic.hpp"
#include "core/runtime.hpp"
#include "database/database.hpp"
#include "local_clips/media_jobs.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/secret_store.hpp"
#include "platform/url_opener.hpp"
#include "program/assemble.hpp"
#include "program/bridge/dispatcher.hpp"
#include "program/config.hpp"
#include "program/setup.hpp"
#include "updates/install.hpp"
#include "updates/restart.hpp"
#include "updates/setup.hpp"

namespace tovalin {

namespace {

std::string executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("?") : p.string();
}

// The configuration is materialised on its own thread with an 8 MiB stack.
ApplicationContext build_context_on_thread() {
    struct Job {
        std::optional<ApplicationContext> context;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        +[](void* data) -> void* {
            pthread_setname_np(pthread_self(), "tovalin-context");
            static_cast<Job*>(data)->context = make_application_context();
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    return std::move(*job.context);
}

}  // namespace

std::string process_start_line(std::string_view exe) {
#if defined(__x86_64__)
    const char* arch = "x86_64";
#elif defined(__aarch64__)
    const char* arch = "aarch64";
#else
    const char* arch = "unknown";
#endif
    return fmt::format("[native] process-start version={} os=linux arch={} exe={}", build_info().version, arch, exe);
}

void run(const std::vector<std::string>& arguments) {
    // Wayland cannot place windows or keep them above; XWayland can.
    setenv("GDK_BACKEND", "x11", 1);

    // Read before anything can replace the file: after an install this path names the new version.
    static const std::string exe = executable_path();
    static const std::vector<std::string> command_line = own_command_line();
    reap_inherited_children();
    remove_stale_staged_executables(exe);

    start_crash_reporting_from_env();

    auto line = process_start_line(exe);
    install_panic_log_hook();
    DebugLog::native.write(line);

    platform::GtkShellOptions options;
    for (const auto& a : arguments)
        if (a == "--automation") options.automation = true;
#ifdef TOVALIN_DEV_BUILD
    options.dev_server = std::getenv("TOVALIN_DEV_SERVER") != nullptr;
#endif

    static const ApplicationContext context = build_context_on_thread();
    static platform::GtkShell shell(make_shell_config(context), options);
    if (!shell.register_instance()) std::_Exit(0);

    static Runtime runtime;
    static App app(shell, runtime, context);
    app.manage<platform::UrlOpener>(platform::make_xdg_url_opener());
    app.manage<platform::SecretStore>(platform::make_libsecret_store());
    ProgramProcess process{exe, [](const std::filesystem::path& installed) -> Status {
                               if (auto released = shell.release_instance(); !released) return released;
                               auto failed = exec_in_place(installed, command_line);
                               // Still this image: a later launch must reach this process again, not
                               // start a second one.
                               if (auto reclaimed = shell.reclaim_instance(); !reclaimed)
                                   append_native_log("[native] " + reclaimed.error());
                               return failed;
                           }};
    assemble_app(app, {.process = std::move(process)});

    // One process per data directory, with or without a session bus.
    if (auto dir = app.data_dir()) {
        std::error_code ec;
        std::filesystem::create_directories(*dir, ec);
        bool held = false;
        if (auto lock = take_exclusive_lock(*dir / "tovalin.lock", &held); !lock) {
            // Held by another process is "already running"; anything else (a read-only or full
            // file system) says what it is.
            std::string text =
                held ? fmt::format("Tovalin is already running on {} ({})", dir->string(), lock.error()) : lock.error();
            fmt::print(stderr, "{}\n", text);
            shell.show_startup_failure(text);
            std::fflush(nullptr);
            std::_Exit(1);
        }
    }

    // A logout or Ctrl-C quits as the tray does; a second signal meanwhile ends at once.
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(
            signal_number,
            +[](gpointer data) -> gboolean {
                static bool quitting = false;
                if (quitting) {
                    std::fflush(nullptr);
                    std::_Exit(128 + GPOINTER_TO_INT(data));
                }
                quitting = true;
                (void)request_app_quit(app);
                return G_SOURCE_CONTINUE;
            },
            GINT_TO_POINTER(signal_number));

    int code = shell.run([] { return setup_app(app); }, [] { on_reopen_request(app); });
    // Media tools still keying for a clip end with the program.
    end_media_tools(app);
    close_database(app);
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace tovalin
