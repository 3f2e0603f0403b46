// The system's save dialog for an action video, once for real under Xvfb: it opens in the
// download folder that the user's user-dirs.dirs names, offers the one filter of the request,
// takes a typed name as the answer and Escape as a cancel.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "core/runtime.hpp"
#include "local_clips/export.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "program/config.hpp"
#include "support/gtk_shell_run.hpp"
#include "support/temp_home.hpp"

// Last: X11's macros would clash with the names above.
#include <gdk/gdkx.h>
#undef Status
#undef None
#undef Bool

using namespace tovalin;
using tovalin::testing::ShellRun;

namespace {

// The file chooser GTK shows in this process (no portal under Xvfb), when one is mapped.
GtkFileChooser* shown_chooser() {
    GtkFileChooser* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
        if (GTK_IS_FILE_CHOOSER(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
            found = GTK_FILE_CHOOSER(w->data);
    g_list_free(windows);
    return found;
}

std::vector<std::string> filter_names(GtkFileChooser* chooser) {
    std::vector<std::string> names;
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    for (GSList* f = filters; f; f = f->next) names.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
    g_slist_free(filters);
    return names;
}

}  // namespace

TEST(ActionVideoSaveDialog, OpensInTheDownloadFolderWithTheOneFilter) {
    tovalin::testing::TempHome home;
    auto downloads = home.root() / "Fetched videos";
    std::filesystem::create_directories(downloads);
    std::filesystem::create_directories(home.config_dir());
    std::ofstream(home.config_dir() / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched videos\"\n";
    auto context = make_application_context();
    int code = tovalin::testing::run_in_gtk_shell(context, [&](platform::GtkShell& shell, App& app) {
        ShellRun run{shell};
        struct Seen {
            std::vector<std::string> filters;
            std::string folder;
            std::optional<platform::SaveDialogAnswer> answer;
        };
        // The dialog as an export asks for it (blocking pool, shown by the main thread), answered
        // with `keys`.
        auto ask = [&](const std::string& keys) {
            Seen seen;
            auto answer = asio::co_spawn(app.runtime().io(), pick_save_path(app, "clip.webm", {"WebM", "webm"}),
                                         asio::use_future);
            GtkFileChooser* chooser = nullptr;
            if (!run.pump_until([&] { return (chooser = shown_chooser()) != nullptr; }, 20000)) return seen;
            run.pump(300);  // the folder is loaded once the dialog is shown
            seen.filters = filter_names(chooser);
            if (gchar* folder = gtk_file_chooser_get_current_folder(chooser)) {
                seen.folder = folder;
                g_free(folder);
            }
            auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(chooser)));
            std::string command = "xdotool windowfocus --sync " + std::to_string(xid) + " " + keys;
            if (std::system(command.c_str()) != 0) return seen;
            if (run.pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                               20000))
                seen.answer = answer.get();
            return seen;
        };

        auto typed = ask("key ctrl+a type typed.webm && xdotool key Return");
        EXPECT_EQ(typed.filters, std::vector<std::string>{"WebM"});
        EXPECT_EQ(typed.folder, downloads.string());
        ASSERT_TRUE(typed.answer);
        ASSERT_TRUE(*typed.answer) << typed.answer->error();
        EXPECT_EQ(**typed.answer, std::optional<std::filesystem::path>(downloads / "typed.webm"));

        auto cancelled = ask("key Escape");
        ASSERT_TRUE(cancelled.answer);
        ASSERT_TRUE(*cancelled.answer);
        EXPECT_FALSE(**cancelled.answer);
    });
    EXPECT_EQ(code, 7);
}
