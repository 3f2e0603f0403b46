#pragma once
// In-memory save dialog for tests: answers every request at once with `answer` and records
// the suggested names.
#include <string>
#include <vector>

#include "platform/save_dialog.hpp"

namespace tovalin::platform {

class MemorySaveDialog : public SaveDialog {
public:
    void ask_png_path(const std::string& suggested_name, std::function<void(SaveDialogAnswer)> done) override {
        suggested.push_back(suggested_name);
        done(answer);
    }
    SaveDialogAnswer answer = std::optional<std::filesystem::path>();
    std::vector<std::string> suggested;
};

}  // namespace tovalin::platform
