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

void append_debug_log_line(const std::filesystem::path& dir, std::string_view message) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return;
    auto path = dir / "pet-visibility.log";
    std::string entry = std::to_string(now_ms());
    entry += ' ';
    entry += message;
    entry += '\n';

    std::lock_guard lock(log_mutex());
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kLogRotateBytes) {
        auto old = dir / "pet-visibility.log.old";
        (void)::rename(path.c_str(), old.c_str());
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    (void)!::write(fd, entry.data(), entry.size());
    ::close(fd);
}

std::filesystem::path native_log_dir_or_empty() {
    const char* home = std::getenv("HOME");
    if (!home) return {};
    // Same rule as the application's log directory, so both copies land in one file.
    if (auto dir = app_log_dir()) return *dir;
    return {};
}

void append_native_log(std::string_view message) {
    auto dir = native_log_dir_or_empty();
    if (dir.empty()) return;
    append_debug_log_line(dir, message);
}

void append_native_trace(std::string_view message) {
    auto trimmed = trim_unicode_whitespace(message);
    if (auto dir = app_log_dir()) append_debug_log_line(*dir, trimmed);
    append_native_log(trimmed);
}

void append_session_trace(std::string_view message) {
    auto trimmed = trim_unicode_whitespace(message);
    if (g_trace_ready.load()) {
        append_native_trace(trimmed);
        return;
    }
    std::string line = "[session] ";
    line += trimmed;
    append_native_log(line);
}

void boot_log(std::string_view message) {
    std::string line = "[boot] ";
    line += message;
    append_session_trace(line);
    if (debug_logging_enabled()) write_stderr("[tovalin] " + line + "\n");
}

bool debug_logging_enabled() {
    static const bool enabled = [] {
        const char* v = std::getenv("TOVALIN_DEBUG");
        if (!v) return false;
        std::string_view s(v);
        bool on = s == "1";
        if (s.size() == 4) {
            on = true;
            const char* word = "true";
            for (std::size_t i = 0; i < 4; ++i) {
                char c = s[i];
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                if (c != word[i]) on = false;
            }
        }
        if (on) write_stderr("[tovalin] TOVALIN_DEBUG=1 \xE2\x80\x94 debug logs enabled\n");
        return on;
    }();
    return enabled;
}

void debug_eprint(std::string_view message) {
    debug_log("[tovalin-auth] ", message);
}

void debug_log(std::string_view prefix, std::string_view message) {
    if (!debug_logging_enabled()) return;
    std::string line(prefix);
    line += message;
    line += '\n';
    write_stderr(line);
}

std::string log_preview(std::string_view value) {
    auto t = trim_unicode_whitespace(value);
    if (t.empty()) return "(empty)";
    if (t.size() <= 8) return std::string(t) + "\xE2\x80\xA6";
    std::size_t cut = 8;
    while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
    return std::string(t.substr(0, cut)) + "\xE2\x80\xA6";
}

std::string body_preview(std::string_view text) {
    constexpr std::size_t kLimit = 800;
    if (text.size() <= kLimit) return std::string(text);
    std::size_t cut = kLimit;
    // Back up to the start of the character that byte `cut` belongs to.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return fmt::format("{}\u2026 (+{} bytes)", text.substr(0, cut), text.size() - cut);
}

std::string escape_control_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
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

void mark_trace_ready() {
    g_trace_ready.store(true);
}

bool trace_ready() {
    return g_trace_ready.load();
}

}  // namespace tovalin
