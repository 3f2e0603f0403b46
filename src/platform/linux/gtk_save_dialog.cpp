#include <gtk/gtk.h>

#include "platform/save_dialog.hpp"

namespace tovalin::platform {

namespace {

class GtkNativeSaveDialog : public SaveDialog {
public:
    void ask_png_path(const std::string& suggested_name, std::function<void(SaveDialogAnswer)> done) override {
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, "PNG");
        gtk_file_filter_add_pattern(filter, "*.[pP][nN][gG]");
        gtk_file_chooser_add_filter(chooser, filter);

        auto* boxed = new std::function<void(SaveDialogAnswer)>(std::move(done));
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                             std::unique_ptr<std::function<void(SaveDialogAnswer)>> done(
                                 static_cast<std::function<void(SaveDialogAnswer)>*>(data));
                             SaveDialogAnswer answer = std::optional<std::filesystem::path>();
                             if (response == GTK_RESPONSE_ACCEPT) {
                                 gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
                                 if (name)
                                     answer = std::optional<std::filesystem::path>(name);
                                 else
                                     answer = fail("the chosen location is not a local file");
                                 g_free(name);
                             }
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

}  // namespace tovalin::platform
