#include "core/log.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_home.hpp"

using namespace tovalin;
using tovalin::testing::read_text;
using tovalin::testing::TempHome;

namespace {
std::vector<std::string> entries(const std::filesystem::path& file) {
    std::vector<std::string> out;
    std::istringstream in(read_text(file));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}
}  // namespace

TEST(LogPreview, ShortensSensitiveValues) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", "(empty)"},
        {"   ", "(empty)"},
        {"abc", "abc\xE2\x80\xA6"},
        {"abcdefgh", "abcdefgh\xE2\x80\xA6"},
        {"abcdefghij", "abcdefgh\xE2\x80\xA6"},
        {"  abcdefghij  ", "abcdefgh\xE2\x80\xA6"},
        {"\xE3\x80\x80"
         "abc"
         "\xC2\xA0",
         "abc\xE2\x80\xA6"},  // Unicode spaces are trimmed too
        // "abcdefg" + "é" (2 bytes): byte 8 falls inside the character, so the cut moves back.
        {"abcdefg\xC3\xA9xyz", "abcdefg\xE2\x80\xA6"},
    };
    for (const auto& c : cases) EXPECT_EQ(log_preview(c.in), c.out) << c.in;
}

TEST(DebugLog, EntryIsMillisecondsSpaceMessage) {
    TempHome home;
    append_native_log("[native] hello");
    auto lines = entries(home.log_file());
    ASSERT_EQ(lines.size(), 1u);
    auto space = lines[0].find(' ');
    ASSERT_NE(space, std::string::npos);
    EXPECT_GT(std::stoll(lines[0].substr(0, space)), 1'600'000'000'000LL);
    EXPECT_EQ(lines[0].substr(space + 1), "[native] hello");
}

TEST(DebugLog, RotatesOnlyPastTwoMebibytes) {
    TempHome home;
    std::filesystem::create_directories(home.log_dir());
    auto file = home.log_file();
    auto old = home.log_dir() / "pet-visibility.log.old";

    std::ofstream(file, std::ios::binary) << std::string(kLogRotateBytes, 'x');
    append_native_log("at the limit");
    EXPECT_FALSE(std::filesystem::exists(old));

    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(kLogRotateBytes + 1, 'y');
    std::ofstream(old) << "previous generation";
    append_native_log("past the limit");
    ASSERT_TRUE(std::filesystem::exists(old));
    EXPECT_EQ(std::filesystem::file_size(old), kLogRotateBytes + 1);  // replaced the older one
    auto lines = entries(file);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" past the limit"), std::string::npos);
}

TEST(DebugLog, MissingHomeWritesNothingAndDirectoryIsCreated) {
    TempHome home;
    EXPECT_FALSE(std::filesystem::exists(home.log_dir()));
    append_native_log("creates the directory");
    EXPECT_TRUE(std::filesystem::exists(home.log_file()));

    std::string saved = getenv("HOME");
    unsetenv("HOME");
    append_native_log("dropped");
    setenv("HOME", saved.c_str(), 1);
    EXPECT_EQ(entries(home.log_file()).size(), 1u);
}

TEST(DebugLog, SessionTraceBeforeSetupHasPrefixOnce) {
    TempHome home;
    append_session_trace("  restored pet  ");
    auto lines = entries(home.log_file());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" [session] restored pet"), std::string::npos);
}

TEST(DebugLog, TraceLinesAreTrimmedOfUnicodeWhiteSpace) {
    TempHome home;
    append_native_trace("\xE3\x80\x80 [trace] kept\xC2\xA0inside\xE2\x80\xA8\xC2\xA0");
    append_session_trace("\xE2\x80\x83restored pet\xE3\x80\x80");
    auto lines = entries(home.log_file());
    ASSERT_EQ(lines.size(), 3u);  // a native trace line is written twice
    for (int i : {0, 1}) EXPECT_EQ(lines[i].substr(lines[i].find(' ') + 1), "[trace] kept\xC2\xA0inside");
    EXPECT_EQ(lines[2].substr(lines[2].find(' ') + 1), "[session] restored pet");
}

TEST(DebugLog, ConcurrentWritersNeverInterleave) {
    TempHome home;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                append_native_log(fmt::format("writer-{} entry-{} {}", t, i, std::string(100, 'z')));
        });
    for (auto& th : threads) th.join();
    auto lines = entries(home.log_file());
    ASSERT_EQ(lines.size(), 1600u);
    for (const auto& l : lines) EXPECT_NE(l.find(std::string(100, 'z')), std::string::npos);
}
