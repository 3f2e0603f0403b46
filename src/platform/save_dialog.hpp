#pragma once
// The system's "save as" dialog for one PNG file.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace tovalin::platform {

// The chosen path, nothing when the user cancelled, or why no local path could be had.
using SaveDialogAnswer = Result<std::optional<std::filesystem::path>>;

class SaveDialog {
public:
    virtual ~SaveDialog() = default;
    // Main thread. Opens the dialog with one "PNG" filter and the suggested name, asks before
    // replacing a file, and returns at once; `done` runs on the main thread with the answer.
    virtual void ask_png_path(const std::string& suggested_name, std::function<void(SaveDialogAnswer)> done) = 0;
};

std::unique_ptr<SaveDialog> make_gtk_save_dialog();

}  // namespace tovalin::platform
