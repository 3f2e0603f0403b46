/*
 * Asks where to save a file with GTK's native dialog, and finds the user's download folder.
 * ask_path only sets the dialog up and shows it; the answer comes later, when the response signal
 * runs the caller's callback with a path, with an empty optional if nothing was accepted, or with
 * an error. The folder lookup is independent of the dialog and returns a folder only if it exists
 * on disk.
 */
#include <gtk/gtk.h>

#include <cctype>
#include <cstdlib>
#include <system_error>

#include "platform/save_dialog.hpp"

namespace tovalin::platform {

namespace {

// "*.[pP][nN][gG]": the extension in either case (GTK's patterns are case-sensitive).
std::string any_case_pattern(const std::string& extension) {
    std::string pattern = "*.";
    // Letters become a set of both cases and digits are copied as they are: "mp4" gives
    // "*.[mM][pP]4". A wildcard such as ? becomes [?], so that it matches only itself.
    for (char c : extension) {
        // std::isalpha is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes.
        auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(u));
            pattern += static_cast<char>(std::toupper(u));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

bool is_existing_folder(const std::filesystem::path& path) {
    // With an error code the check does not throw: a path that cannot be examined counts as no
    // folder.
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

class GtkNativeSaveDialog : public SaveDialog {
public:
    void ask_path(const SaveRequest& request, std::function<void(SaveDialogAnswer)> done) override {
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (request.starting_folder) gtk_file_chooser_set_current_folder(chooser, request.starting_folder->c_str());
        gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, request.filter.name.c_str());
        gtk_file_filter_add_pattern(filter, any_case_pattern(request.filter.extension).c_str());
        gtk_file_chooser_add_filter(chooser, filter);

        // Signal data is a bare pointer, so the callback moves to the heap; the handler's
        // unique_ptr takes it over and frees it once it has run.
        auto* boxed = new std::function<void(SaveDialogAnswer)>(std::move(done));
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                             std::unique_ptr<std::function<void(SaveDialogAnswer)>> done(
                                 static_cast<std::function<void(SaveDialogAnswer)>*>(data));
                             SaveDialogAnswer answer = std::optional<std::filesystem::path>();
                             if (response == GTK_RESPONSE_ACCEPT) {
                                 gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
                                 // GTK gives no file name for a location without a local path;
                                 // that is reported as an error, not as a cancel.
                                 if (name)
                                     answer = std::optional<std::filesystem::path>(name);
                                 else
                                     answer = fail("the chosen location is not a local file");
                                 g_free(name);
                             }
                             // Drops the reference that came with creating the dialog; the answer
                             // already has its own copy of the path.
                             g_object_unref(d);
                             (*done)(std::move(answer));
                         }),
                         boxed);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }
};

}  // namespace

std::unique_ptr<SaveDialog> make_gtk_save_dialog() {
    return std::make_unique<GtkNativeSaveDialog>();
}

std::optional<std::filesystem::path> user_download_folder() {
    if (const gchar* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); xdg && *xdg && is_existing_folder(xdg))
        return std::filesystem::path(xdg);
    // HOME as it is now (GLib keeps the first home it saw), else the user database's.
    const char* home = std::getenv("HOME");
    if (!home || !*home) home = g_get_home_dir();
    if (home && *home) {
        auto downloads = std::filesystem::path(home) / "Downloads";
        if (is_existing_folder(downloads)) return downloads;
    }
    return std::nullopt;
}

}  // namespace tovalin::platform
