/*
 * Points the process's HOME and XDG variables at a new temporary directory for as long as the
 * object lives, and reads back what a program left there. The constructor saves the old values
 * before it sets its own, and the destructor restores them before it deletes the tree. The
 * environment is shared by the whole process, so overlapping instances must end in reverse order.
 */
#include "support/temp_home.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tovalin::testing {

namespace {
// Both the save and the restore follow this list, so a variable the constructor sets must be named
// here or its test value outlives the object.
constexpr const char* kHomeVars[] = {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"};
}

TempHome::TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovalin-home-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_root = pattern;
    for (const char* name : kHomeVars) {
        const char* old = std::getenv(name);
        // An unset variable is kept as nullopt, not as an empty string, so that the destructor
        // unsets it again.
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("HOME", m_root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_root / ".local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (m_root / ".cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (m_root / ".local/state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_root / ".config").c_str(), 1);
}

TempHome::~TempHome() {
    for (const auto& [name, value] : m_saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    // With an error_code a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
}

std::filesystem::path TempHome::data_dir() const {
    return m_root / ".local/share/com.tovalin.desktop";
}
std::filesystem::path TempHome::cache_dir() const {
    return m_root / ".cache/com.tovalin.desktop";
}
std::filesystem::path TempHome::log_dir() const {
    return m_root / ".local/state/com.tovalin.desktop";
}
std::filesystem::path TempHome::config_dir() const {
    return m_root / ".config";
}

// A file that cannot be opened reads as an empty string, so log_has is false until the log exists.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> names_starting_with(const std::filesystem::path& dir, std::string_view prefix) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        if (it->path().filename().string().starts_with(prefix)) names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool log_has(const TempHome& home, const std::string& needle) {
    return read_text(home.log_file()).find(needle) != std::string::npos;
}

}  // namespace tovalin::testing
