/*
 * Checks the debug log from both ends: text goes in through the DebugLog channels or the trace
 * helpers, and the tests read back the log file or the captured standard error. A TempHome comes
 * first wherever the file is read, because the log path depends on HOME and each check needs a
 * fresh file. Trace readiness is process-wide and the debug switch is an environment variable, so
 * tests that change these run in child processes and report through the exit code. The preview
 * helpers are checked on strings alone.
 */
#include "core/log.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/utf8.hpp"
#include "support/temp_home.hpp"

using namespace tovalin;
using tovalin::testing::read_text;
using tovalin::testing::TempHome;

namespace {
// Splits at `\n` only, so a last line without a newline still counts and an empty file gives no
// entries.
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
    // At most eight bytes of the trimmed text are kept. The ellipsis (U+2026) follows even when
    // nothing was cut, as for `abc`, and blank text gives `(empty)` instead.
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
    DebugLog::native.write("[native] hello");
    auto lines = entries(home.log_file());
    ASSERT_EQ(lines.size(), 1u);
    auto space = lines[0].find(' ');
    ASSERT_NE(space, std::string::npos);
    // The bound tells the unit: a count of seconds since the epoch would be about a thousand times
    // smaller and fail here.
    EXPECT_GT(std::stoll(lines[0].substr(0, space)), 1'600'000'000'000LL);
    EXPECT_EQ(lines[0].substr(space + 1), "[native] hello");
}

TEST(DebugLog, RotatesOnlyPastTwoMebibytes) {
    TempHome home;
    std::filesystem::create_directories(home.log_dir());
    auto file = home.log_file();
    auto old = home.log_dir() / "pet-visibility.log.old";

    // The temporary stream is closed at the end of the statement, so all bytes are on disk before
    // the next write looks at the size. A file of exactly kLogRotateBytes is still appended to.
    std::ofstream(file, std::ios::binary) << std::string(kLogRotateBytes, 'x');
    DebugLog::native.write("at the limit");
    EXPECT_FALSE(std::filesystem::exists(old));

    // One byte more than the limit, left by `trunc` as the whole content, makes the next write
    // move the file away first. The new entry then stands alone in a fresh file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(kLogRotateBytes + 1, 'y');
    std::ofstream(old) << "previous generation";
    DebugLog::native.write("past the limit");
    ASSERT_TRUE(std::filesystem::exists(old));
    EXPECT_EQ(std::filesystem::file_size(old), kLogRotateBytes + 1);  // replaced the older one
    auto lines = entries(file);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" past the limit"), std::string::npos);
}

TEST(DebugLog, MissingHomeWritesNothingAndDirectoryIsCreated) {
    TempHome home;
    EXPECT_FALSE(std::filesystem::exists(home.log_dir()));
    DebugLog::native.write("creates the directory");
    EXPECT_TRUE(std::filesystem::exists(home.log_file()));

    // HOME must be set at this point, since a std::string cannot be built from a null pointer; the
    // value is kept to be put back after the write.
    std::string saved = getenv("HOME");
    unsetenv("HOME");
    DebugLog::native.write("dropped");
    setenv("HOME", saved.c_str(), 1);
    // The one entry is the earlier `creates the directory`; the write made without HOME left no
    // line and raised no error.
    EXPECT_EQ(entries(home.log_file()).size(), 1u);
}

TEST(DebugLog, SessionTraceBeforeSetupHasPrefixOnce) {
    TempHome home;
    DebugLog::session.write("  restored pet  ");
    auto lines = entries(home.log_file());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" [session] restored pet"), std::string::npos);
}

TEST(DebugLog, TraceLinesAreTrimmedOfUnicodeWhiteSpace) {
    TempHome home;
    // U+3000, U+2028 and U+00A0 are cut from the ends, but the U+00A0 between `kept` and `inside`
    // stays, because trimming does not touch the middle.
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
            // A long run of one letter makes a torn line visible: if two writers mixed, some line
            // would lack the unbroken 100 letters or the line count would be off.
            for (int i = 0; i < 200; ++i)
                DebugLog::native.write(fmt::format("writer-{} entry-{} {}", t, i, std::string(100, 'z')));
        });
    for (auto& th : threads) th.join();
    auto lines = entries(home.log_file());
    // 8 writers times 200 entries; a lost or split entry changes this number.
    ASSERT_EQ(lines.size(), 1600u);
    for (const auto& l : lines) EXPECT_NE(l.find(std::string(100, 'z')), std::string::npos);
}

// ---------------------------------------------------------------- channels: what each writes

namespace {

// The message part of each entry ("{ms} {message}").
std::vector<std::string> messages(const std::filesystem::path& file) {
    std::vector<std::string> out;
    // A missing file gives an empty list, so a caller that expects entries gets an ordinary
    // mismatch and not an exception.
    if (!std::filesystem::exists(file)) return out;
    // For a line without a space, `npos + 1` wraps to 0 and the whole line is kept.
    for (const auto& line : entries(file)) out.push_back(line.substr(line.find(' ') + 1));
    return out;
}

using Lines = std::vector<std::string>;

// Every channel that prints on standard error, with what it puts before its message.
const std::pair<const DebugLog*, std::string> kConsoleChannels[] = {
    {&DebugLog::app, "[tovalin] "},
    {&DebugLog::page, ""},
    {&DebugLog::auth, "[tovalin-auth] "},
    {&DebugLog::http, "[tovalin-http] "},
    {&DebugLog::action, "[tovalin-action] "},
    {&DebugLog::stage_timing, "[tovalin-stage-timing] "},
    {&DebugLog::pet_details, "[tovalin-pet-details] "},
    {&DebugLog::action_zip, "[tovalin-action-zip] "},
    {&DebugLog::pet_list, "[tovalin-pet-list] "},
    {&DebugLog::keying, "[tovalin-keying] "},
    {&DebugLog::screenshot, "[screenshot] "},
};

}  // namespace

TEST(DebugLogChannels, FileChannelsBeforeSetUp) {
    struct Case {
        const char* name;
        const DebugLog& channel;
        std::string message;
        Lines expected;
    };
    const Case cases[] = {
        {"native: unchanged, once", DebugLog::native, "  [native] kept as is ", {"  [native] kept as is "}},
        // The application's log directory and the home-based one are one file: the line twice.
        {"trace: trimmed, twice", DebugLog::trace, "  [native] setup-app-enter\n",
         Lines(2, "[native] setup-app-enter")},
        {"session: marked, once", DebugLog::session, " restored pet ", {"[session] restored pet"}},
        {"boot: a marked session line", DebugLog::boot, "step one ", {"[session] [boot] step one"}},
    };
    // Each case has its own TempHome, so the file holds what that one channel wrote and the full
    // list can be compared.
    for (const auto& c : cases) {
        TempHome home;
        c.channel.write(c.message);
        EXPECT_EQ(messages(home.log_file()), c.expected) << c.name;
        EXPECT_TRUE(c.channel.enabled()) << c.name;
    }
}

TEST(DebugLogChannels, SessionAndBootAfterSetUpAreTraces) {
    // Readiness is process-wide: marked in a child of its own, which checks its own file.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Once traces are ready, session text loses its `[session]` mark and both channels write each
    // line twice. The file must hold four messages in order: the exit request twice, then `[boot]
    // ready` twice. Exit code 0 carries that result to the parent.
    EXPECT_EXIT(
        {
            TempHome home;
            DebugLog::mark_trace_ready();
            DebugLog::session.write("  [native] pet-exit-request ");
            DebugLog::boot.write("ready");
            Lines expected(2, "[native] pet-exit-request");
            expected.insert(expected.end(), 2, "[boot] ready");
            std::_Exit(DebugLog::trace_ready() && messages(home.log_file()) == expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(DebugLogChannels, ConsoleChannelsPrintTheirPrefixOnlyWhenDebugIsOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each child writes every console channel and the boot channel; console lines never reach
    // the file, the boot step does (before set-up, as a session line).
    auto write_all = [] {
        TempHome home;
        // These writes must leave no trace in the file, which is why the comparison below expects
        // the boot step as its only message.
        for (const auto& [channel, prefix] : kConsoleChannels) channel->write("line");
        DebugLog::boot.write("step");
        return messages(home.log_file()) == Lines{"[session] [boot] step"};
    };
    auto printed_all = [](const std::string& err) {
        // The newline in front ties the prefix to the start of a line. Without it, the page
        // channel with its empty prefix would also match the end of `[tovalin-auth] line`.
        for (const auto& [channel, prefix] : kConsoleChannels)
            if (err.find("\n" + prefix + "line\n") == std::string::npos) return false;
        return err.find("\n[tovalin] [boot] step\n") != std::string::npos;
    };
    // The variable is set inside the child, so the parent and the other tests keep their
    // environment. The exit code covers the file and `enabled()`, the matcher covers standard
    // error.
    EXPECT_EXIT(
        {
            setenv("TOVALIN_DEBUG", "1", 1);
            bool all_enabled = true;
            for (const auto& [channel, prefix] : kConsoleChannels) all_enabled = all_enabled && channel->enabled();
            std::_Exit(write_all() && all_enabled ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), ::testing::Truly(printed_all));
    // With the variable unset, `^$` demands an empty standard error, while `write_all` still
    // requires the boot step in the file: the switch governs printing, not the boot channel's file
    // line.
    EXPECT_EXIT(
        {
            unsetenv("TOVALIN_DEBUG");
            bool none_enabled = true;
            for (const auto& [channel, prefix] : kConsoleChannels) none_enabled = none_enabled && !channel->enabled();
            std::_Exit(write_all() && none_enabled ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
}

// 800 bytes pass unchanged; from 801 on the text is cut and the number of bytes left out is
// appended.
TEST(BodyPreview, CutsAt800BytesOnACharacterBoundary) {
    EXPECT_EQ(body_preview(std::string(800, 'a')), std::string(800, 'a'));
    EXPECT_EQ(body_preview(std::string(801, 'a')), std::string(800, 'a') + "\u2026 (+1 bytes)");
    // "é" (2 bytes) straddling byte 800: the head stops before it.
    std::string text = std::string(799, 'a') + "\xC3\xA9" + "zz";
    // The text has 799 + 2 + 2 = 803 bytes. The head ends at 799, so 4 bytes are reported, the
    // whole two-byte character among them.
    EXPECT_EQ(body_preview(text), std::string(799, 'a') + "\u2026 (+4 bytes)");
    EXPECT_EQ(utf8_lossy("ok\xFF\xC3"), "ok\uFFFD\uFFFD");
    // A cut-off three-byte sequence becomes one replacement character, not one for each of its two
    // bytes.
    EXPECT_EQ(utf8_lossy("\xE2\x82"), "\uFFFD");
}
