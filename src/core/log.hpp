#pragma once
// The always-on diagnostic log (pet-visibility.log with one rotated generation) and the
// switchable standard-error channel. None of these functions ever fails to its caller.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tovalin {

inline constexpr std::uint64_t kLogRotateBytes = 2 * 1024 * 1024;

void append_debug_log_line(const std::filesystem::path& dir, std::string_view message);
// Appends unchanged in the home-based log directory; nothing when HOME is unset.
void append_native_log(std::string_view message);
// Trims, appends in the application's log directory, then again through append_native_log
// (both name one file, so the line is there twice).
void append_native_trace(std::string_view message);
// Trims; through append_native_trace once the set-up hook has marked tracing ready, else
// "[session] " + message.
void append_session_trace(std::string_view message);
// "[boot] " + message as a session trace, and on standard error when debug logging is on.
void boot_log(std::string_view message);
bool debug_logging_enabled();
// "[tovalin-auth] " + message on standard error when debug logging is on.
void debug_eprint(std::string_view message);
// Prints prefix + message on standard error when debug logging is on (the bracketed prefixes).
void debug_log(std::string_view prefix, std::string_view message);
// First 8 bytes (cut on a character boundary) + "…", or "(empty)".
std::string log_preview(std::string_view value);

// At most 800 bytes whole; longer texts cut on a character boundary at or before byte 800 and
// shown as "{head}… (+{cut} bytes)". For texts that echo outside input.
std::string body_preview(std::string_view text);
// Control characters written as escapes ("\n", "\r", "\t", "\u00XX" for the rest and DEL),
// so a text from a page cannot start a log line of its own.
std::string escape_control_chars(std::string_view text);

// Process-wide: session traces go through append_native_trace from now on (set-up hook).
void mark_trace_ready();
bool trace_ready();

// The home-based log directory (HOME/.local/state/com.tovalin.desktop), if HOME is set.
std::filesystem::path native_log_dir_or_empty();

}  // namespace tovalin
