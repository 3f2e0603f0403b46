/*
 * Routes each log line by its channel's sink to the file, to standard error or to both. File lines
 * pass through append_line, which stamps, rotates and appends; console lines pass through
 * console_line, which drops them unless debug logging is on. A process-wide flag decides how
 * session lines are written, so they change form once mark_trace_ready has run. The functions at
 * the end shorten or escape text for use in such lines.
 */
#include "core/log.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/dirs.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"

namespace tovalin {
namespace {

// A function-local static is built on first use, so a line logged while other globals are still
// being constructed finds a working mutex.
std::mutex& log_mutex() {
    static std::mutex m;
    return m;
}

std::atomic<bool> g_trace_ready{false};

void write_stderr(std::string_view text) {
    // A closed or broken standard error is ignored.
    (void)!::write(2, text.data(), text.size());
}

}  // namespace

namespace {

void append_line(const std::filesystem::path& dir, std::string_view message) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return;
    auto path = dir / "pet-visibility.log";
    std::string entry = std::to_string(now_ms());
    entry += ' ';
    entry += message;
    entry += '\n';

    // Covers the size check, the rename and the append together; otherwise two threads could both
    // see a full file, and the second rename would replace the old log with a nearly empty one.
    std::lock_guard lock(log_mutex());
    struct stat st {};
    // The size is checked before the append, so a file can pass the limit by its last entry. The
    // rename then overwrites the earlier .old file.
    if (::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kLogRotateBytes) {
        auto old = dir / "pet-visibility.log.old";
        (void)::rename(path.c_str(), old.c_str());
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    (void)!::write(fd, entry.data(), entry.size());
    ::close(fd);
}

// The home-based copy: nothing when HOME is unset. Same rule as the application's log
// directory, so both copies land in one file.
void append_home_line(std::string_view message) {
    if (!std::getenv("HOME")) return;
    if (auto dir = app_log_dir()) append_line(*dir, message);
}

void append_trace_line(std::string_view trimmed) {
    if (auto dir = app_log_dir()) append_line(*dir, trimmed);
    append_home_line(trimmed);
}

void console_line(std::string_view prefix, std::string_view message) {
    if (!DebugLog::debug_enabled()) return;
    std::string line(prefix);
    line += message;
    line += '\n';
    write_stderr(line);
}

}  // namespace

void DebugLog::write(std::string_view message) const {
    switch (m_sink) {
        case Sink::file:
            append_home_line(std::string(m_prefix) + std::string(message));
            return;
        case Sink::trace:
            append_trace_line(trim_unicode_whitespace(std::string(m_prefix) + std::string(message)));
            return;
        case Sink::session: {
            auto line = std::string(m_prefix) + std::string(message);
            auto trimmed = trim_unicode_whitespace(line);
            if (g_trace_ready.load()) {
                append_trace_line(trimmed);
                return;
            }
            append_home_line("[session] " + std::string(trimmed));
            return;
        }
        case Sink::boot: {
            auto line = std::string(m_prefix) + std::string(message);
            DebugLog::session.write(line);
            console_line("[tovalin] ", line);
            return;
        }
        case Sink::console:
            console_line(m_prefix, message);
            return;
    }
}

bool DebugLog::enabled() const {
    return m_sink != Sink::console || debug_enabled();
}

bool DebugLog::debug_enabled() {
    static const bool enabled = [] {
        const char* v = std::getenv("TOVALIN_DEBUG");
        if (!v) return false;
        std::string_view s(v);
        bool on = s == "1";
        // Four characters start as a match and a differing letter clears it: "TRUE" turns logging
        // on, "yes1" leaves it off.
        if (s.size() == 4) {
            on = true;
            const char* word = "true";
            for (std::size_t i = 0; i < 4; ++i) {
                char c = s[i];
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                if (c != word[i]) on = false;
            }
        }
        // Written directly because console_line would call debug_enabled() again while this static
        // is still being initialised, which is undefined behaviour.
        if (on) write_stderr("[tovalin] TOVALIN_DEBUG=1 \xE2\x80\x94 debug logs enabled\n");
        return on;
    }();
    return enabled;
}

void DebugLog::mark_trace_ready() {
    g_trace_ready.store(true);
}

bool DebugLog::trace_ready() {
    return g_trace_ready.load();
}

void debug_log(std::string_view prefix, std::string_view message) {
    console_line(prefix, message);
}

std::string log_preview(std::string_view value) {
    auto t = trim_unicode_whitespace(value);
    if (t.empty()) return "(empty)";
    return std::string(utf8_head(t, 8)) + "\xE2\x80\xA6";
}

std::string body_preview(std::string_view text) {
    constexpr std::size_t kLimit = 800;
    if (text.size() <= kLimit) return std::string(text);
    // A 900-byte ASCII text yields 800 bytes and "(+100 bytes)"; a character straddling the limit
    // is dropped whole and counted in the cut.
    auto head = utf8_head(text, kLimit);
    return fmt::format("{}\u2026 (+{} bytes)", head, text.size() - head.size());
}

std::string escape_control_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the < 0x20
        // test; the cast lets them through unescaped.
        auto u = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (u < 0x20 || u == 0x7F)
            out += fmt::format("\\u{:04x}", u);
        else
            out += c;
    }
    return out;
}

}  // namespace tovalin
