#pragma once
// The system's "save as" dialog: one request names the suggested file name, the one filter and
// the folder it opens in.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace tovalin::platform {

// The chosen path, nothing when the user cancelled, or why no local path could be had.
using SaveDialogAnswer = Result<std::optional<std::filesystem::path>>;

struct SaveFilter {
    std::string name;       // shown to the user: "PNG"
    std::string extension;  // without the dot, matched in either case: "png"
    bool operator==(const SaveFilter&) const = default;
};

struct SaveRequest {
    std::string suggested_name;
    SaveFilter filter;
    std::optional<std::filesystem::path> starting_folder;  // none: the toolkit's own choice
    bool operator==(const SaveRequest&) const = default;
};

class SaveDialog {
public:
    virtual ~SaveDialog() = default;
    // Main thread. Opens the dialog for `request`, asks before replacing a file, and returns at
    // once; `done` runs on the main thread with the answer.
    virtual void ask_path(const SaveRequest& request, std::function<void(SaveDialogAnswer)> done) = 0;
};

std::unique_ptr<SaveDialog> make_gtk_save_dialog();

// Where downloads go: the XDG download directory (user-dirs.dirs) when it is set and exists,
// else `$HOME/Downloads` when it exists, else nothing.
std::optional<std::filesystem::path> user_download_folder();

}  // namespace tovalin::platform
