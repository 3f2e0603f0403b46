// A start that cannot go on tells the person why: a damaged database, a full disk and a
// read-only data folder each bring up a message dialog naming the cause and the file or
// folder, and once it is closed the process ends with a failure status; nothing is deleted
// or moved. The full and read-only cases need a small tmpfs mounted on the data folder (root).
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/fs.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"
#include "support/x11_windows.hpp"

using namespace tovalin;
using namespace tovalin::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A tmpfs of a few pages on a folder, unmounted again when the test ends.
class SmallMount {
public:
    SmallMount(const fs::path& dir, const char* options) : m_dir(dir) {
        fs::create_directories(dir);
        m_mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options) == 0;
        if (!m_mounted) m_error = std::strerror(errno);
    }
    ~SmallMount() {
        if (m_mounted) ::umount2(m_dir.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }

private:
    fs::path m_dir;
    bool m_mounted = false;
    std::string m_error;
};

// Starts the program, waits for its dialog and the text it logged, closes the dialog and
// returns the exit status.
void expect_failure_dialog(const TempHome& home, const std::string& text, int status) {
    ChildProcess app({tovalin_exe()});
    std::optional<XWindowInfo> dialog;
    ASSERT_TRUE(eventually(
        [&] {
            dialog = x_window_titled(app.pid(), "Tovalin");
            return dialog && dialog->mapped;
        },
        30s))
        << "no dialog; log: " << read_text(home.log_file());
    ASSERT_TRUE(log_has(home, "[native] startup-failure-dialog ")) << read_text(home.log_file());
    auto log = read_text(home.log_file());
    auto line = log.substr(log.find("startup-failure-dialog "));
    line = line.substr(0, line.find('\n'));
    EXPECT_NE(line.find(text), std::string::npos) << line;
    // The process waits for the person.
    EXPECT_TRUE(app.running());
    ASSERT_TRUE(x_request_close(dialog->id));
    EXPECT_EQ(app.wait(20s), status);
}

}  // namespace

TEST(StartupFailure, ADamagedDatabaseIsNamedAndLeftAsItWas) {
    TempHome home;
    fs::create_directories(home.data_dir());
    const auto db = home.data_dir() / "tovalin.sqlite3";
    const std::string damaged(8192, 'x');
    std::ofstream(db, std::ios::binary) << damaged;

    expect_failure_dialog(home, db.string() + ": file is not a database", 101);
    EXPECT_EQ(read_text(db), damaged);
    EXPECT_TRUE(log_has(home, "[panic] Failed to setup app: database initialization failed: "));
}

TEST(StartupFailure, AFullDiskSaysDiskFull) {
    TempHome home;
    SmallMount mount(home.data_dir(), "size=256k");
    if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << mount.error();
    {
        std::ofstream fill(home.data_dir() / "filler", std::ios::binary);
        const std::string block(4096, '\0');
        while (fill.write(block.data(), block.size()) && fill.flush()) {
        }
    }
    expect_failure_dialog(home, (home.data_dir() / "tovalin.sqlite3").string() + ": disk full", 101);
}

TEST(StartupFailure, AReadOnlyDataFolderSaysSoNotAlreadyRunning) {
    TempHome home;
    SmallMount mount(home.data_dir(), "size=64k");
    if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << mount.error();
    ASSERT_EQ(::mount(nullptr, home.data_dir().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    expect_failure_dialog(home, "cannot write to " + home.data_dir().string() + ": read-only file system", 1);
}
