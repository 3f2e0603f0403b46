#pragma once
// Standard error sent to a file while a test looks at what the code under test writes there.
#include <filesystem>

namespace tovalin::testing {

// Sends standard error to `path` (created or emptied) until restore() or the end of its scope.
class StderrToFile {
public:
    explicit StderrToFile(const std::filesystem::path& path);
    ~StderrToFile();
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;

    // Standard error goes back where it went before; later calls do nothing.
    void restore();

private:
    int m_saved = -1;
};

}  // namespace tovalin::testing
