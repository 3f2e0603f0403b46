#pragma once
// Gives a test its own HOME and XDG directories under a fresh temporary folder, restoring the
// previous environment afterwards.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovalin::testing {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    const std::filesystem::path& path() const { return m_root; }
    std::filesystem::path data_dir() const;    // XDG_DATA_HOME/com.tovalin.desktop
    std::filesystem::path cache_dir() const;   // XDG_CACHE_HOME/com.tovalin.desktop
    std::filesystem::path log_dir() const;     // XDG_STATE_HOME/com.tovalin.desktop
    std::filesystem::path config_dir() const;  // XDG_CONFIG_HOME
    std::filesystem::path log_file() const { return log_dir() / "pet-visibility.log"; }

private:
    std::filesystem::path m_root;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

std::string read_text(const std::filesystem::path& path);

// The names in `dir` that start with `prefix`, sorted (none when it cannot be listed).
std::vector<std::string> names_starting_with(const std::filesystem::path& dir, std::string_view prefix);

// Whether the program's log under `home` holds `needle` yet.
bool log_has(const TempHome& home, const std::string& needle);

}  // namespace tovalin::testing
