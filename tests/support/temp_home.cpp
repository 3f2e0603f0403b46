#include "support/temp_home.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tovalin::testing {

TempHome::TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovalin-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    m_root = made ? std::filesystem::path(made) : std::filesystem::temp_directory_path();
    ::setenv("HOME", m_root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (m_root / "cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (m_root / "state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
}

TempHome::~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
}

std::filesystem::path TempHome::data_dir() const { return m_root / "data" / "com.tovalin.desktop"; }
std::filesystem::path TempHome::cache_dir() const { return m_root / "cache" / "com.tovalin.desktop"; }
std::filesystem::path TempHome::log_dir() const { return m_root / "state" / "com.tovalin.desktop"; }
std::filesystem::path TempHome::config_dir() const { return m_root / "config"; }

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace tovalin::testing
