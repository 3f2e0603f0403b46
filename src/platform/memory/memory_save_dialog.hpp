#pragma once
// In-memory save dialog for tests: answers every request at once with `answer` and records
// each request whole.
#include <vector>

#include "platform/save_dialog.hpp"

namespace tovalin::platform {

class MemorySaveDialog : public SaveDialog {
public:
    void ask_path(const SaveRequest& request, std::function<void(SaveDialogAnswer)> done) override {
        requests.push_back(request);
        done(answer);
    }
    SaveDialogAnswer answer = std::optional<std::filesystem::path>();
    std::vector<SaveRequest> requests;
};

}  // namespace tovalin::platform
