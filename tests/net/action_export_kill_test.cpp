// A video download and a clip export killed with SIGKILL half-way: the earlier file at the
// destination is byte-identical afterwards and its folder holds nothing else.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "core/fs.hpp"
#include "standin/pet_actions.hpp"
#include "standin/standin.hpp"
#include "support/net_env.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"

namespace tovalin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kVideoPath = std::string(standin::kPetActionMediaPath) + "m.mp4";

std::vector<std::string> names_in(const fs::path& dir) {
    return testing::names_starting_with(dir, "");
}

// The size of the unnamed file `pid` is writing in `dir` (its descriptor names "dir/#… (deleted)").
std::optional<std::uint64_t> unnamed_file_size(pid_t pid, const fs::path& dir) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
        auto where = fs::read_symlink(fd.path(), ec).string();
        // A descriptor can close between the listing and the read, so a failed readlink skips that
        // entry and the search goes on.
        if (ec || !where.starts_with(dir.string() + "/#")) continue;
        struct stat st {};
        // stat follows the /proc link to the open file itself, so the size can be read although
        // the file has no name in the folder.
        if (::stat(fd.path().c_str(), &st) == 0) return static_cast<std::uint64_t>(st.st_size);
    }
    return std::nullopt;
}

struct ActionExportKill : ::testing::Test {
    testing::TempHome home;
    fs::path dir = home.root() / "Downloads";
    fs::path target = dir / "video.mp4";
    const std::string earlier = "the video the user kept before";

    void SetUp() override {
        fs::create_directories(dir);
        std::ofstream(target, std::ios::binary) << earlier;
    }
    void expect_earlier_file_alone() {
        EXPECT_EQ(read_file(target).value(), earlier);
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"video.mp4"});
    }
};

TEST_F(ActionExportKill, ADownloadKilledWhileHeldOrHalfWay) {
    const auto& ca = test::shared_test_ca();
    standin::StandIn media{standin::TlsFiles{ca.server_cert.string(), ca.server_key.string()}};
    ASSERT_TRUE(media.start());
    standin::Reply held{200, {}, std::string(4096, 'h')};
    held.hold = true;
    media.queue("GET", kVideoPath, held);
    standin::Reply endless{.status = 200};
    // A stream that cannot end within the test, so the download is still unfinished whenever the
    // kill lands.
    endless.stream_bytes = SIZE_MAX;
    media.queue("GET", kVideoPath, endless);

    for (const char* moment : {"held", "half-way"}) {
        SCOPED_TRACE(moment);
        testing::ChildProcess child(
            {ACTION_EXPORT_KILL_EXE, "download", media.url(kVideoPath), target.string(), ca.ca_cert.string()});
        if (std::string(moment) == "held") {
            ASSERT_TRUE(media.wait_for_held(1, 20s));
        } else {
            // 4u << 20 is 4194304 bytes. value_or(0) covers the time before the child has opened
            // its unnamed file.
            ASSERT_TRUE(
                testing::eventually([&] { return unnamed_file_size(child.pid(), dir).value_or(0) > (4u << 20); }, 30s));
        }
        ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
        // 128 + 9 = 137 shows that the signal ended the child; a child that finished or failed by
        // itself would give another status.
        EXPECT_EQ(child.wait(10s), 128 + SIGKILL);
        expect_earlier_file_alone();
    }
    media.release_held();
}

TEST_F(ActionExportKill, AZipExportOfTwoThousandFramesKilledHalfWay) {
    fs::path clip = home.root() / "pet" / "sit_idle";
    fs::create_directories(clip);
    std::string frame(4096, 'f');
    for (int i = 0; i < 2000; ++i) std::ofstream(clip / fmt::format("{:04}.webp", i), std::ios::binary) << frame;
    std::ofstream(clip / "manifest.json") << R"({"version":1})";
    fs::path marker = home.root() / "half-way";
    testing::ChildProcess child({ACTION_EXPORT_KILL_EXE, "zip", clip.string(), target.string(), marker.string()});
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(marker); }, 30s));
    // A thousand frames are in the unnamed file by now.
    EXPECT_GT(unnamed_file_size(child.pid(), dir).value_or(0), 1000u * frame.size());
    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
    EXPECT_EQ(child.wait(10s), 128 + SIGKILL);
    expect_earlier_file_alone();
}

}  // namespace
}  // namespace tovalin
