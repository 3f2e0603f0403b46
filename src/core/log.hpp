#pragma once
// The debug log: the always-on diagnostic file and the switchable standard-error lines, one
// type with named channels; and the previews that keep secrets and outside input out of it.
// Nothing here ever fails to its caller.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tovalin {

inline constexpr std::uint64_t kLogRotateBytes = 2 * 1024 * 1024;

// The debug log, written through named channels. The file is pet-visibility.log (one rotated
// generation) in the log directory; each entry is "{unix ms} {line}". Standard-error lines
// appear only while debug logging is on (TOVALIN_DEBUG, read once per process).
class DebugLog {
public:
    enum class Sink {
        file,     // prefix + line, unchanged, once in the file (nothing when HOME is unset)
        trace,    // trimmed, in the file twice: the application's log directory and the home-based
                  // one name the same file, and the doubled line is what readers expect
        session,  // trimmed; as `trace` once tracing is ready, before that "[session] " + line once
        boot,     // prefix + line as `session`, and "[tovalin] " + that on standard error
        console,  // prefix + line on standard error
    };

    constexpr DebugLog(Sink sink, std::string_view prefix) : m_sink(sink), m_prefix(prefix) {}

    void write(std::string_view message) const;
    // Whether a write reaches anything, so callers can skip building a costly line.
    bool enabled() const;
    Sink sink() const { return m_sink; }
    std::string_view prefix() const { return m_prefix; }

    // The channels.
    static const DebugLog native;        // file: the panic hook, start-up failures
    static const DebugLog trace;         // trace: "[native] …", "[trace] …", "[web] …" lines
    static const DebugLog session;       // session: traces that may come before set-up
    static const DebugLog boot;          // boot: "[boot] …"
    static const DebugLog app;           // console: "[tovalin] "
    static const DebugLog page;          // console: a page's console line as it stands
    static const DebugLog auth;          // console: "[tovalin-auth] "
    static const DebugLog http;          // console: "[tovalin-http] "
    static const DebugLog action;        // console: "[tovalin-action] "
    static const DebugLog stage_timing;  // console: "[tovalin-stage-timing] "
    static const DebugLog pet_details;   // console: "[tovalin-pet-details] "
    static const DebugLog action_zip;    // console: "[tovalin-action-zip] "
    static const DebugLog pet_list;      // console: "[tovalin-pet-list] "
    static const DebugLog keying;        // console: "[tovalin-keying] "
    static const DebugLog screenshot;    // console: "[screenshot] "

    // Whether debug logging is on; the first call reads TOVALIN_DEBUG ("1" or "true" in any
    // case) and says so on standard error.
    static bool debug_enabled();
    // Process-wide: session traces go to the trace sink from now on (the set-up hook).
    static void mark_trace_ready();
    static bool trace_ready();

private:
    Sink m_sink;
    std::string_view m_prefix;
};

inline constexpr DebugLog DebugLog::native{Sink::file, ""};
inline constexpr DebugLog DebugLog::trace{Sink::trace, ""};
inline constexpr DebugLog DebugLog::session{Sink::session, ""};
inline constexpr DebugLog DebugLog::boot{Sink::boot, "[boot] "};
inline constexpr DebugLog DebugLog::app{Sink::console, "[tovalin] "};
inline constexpr DebugLog DebugLog::page{Sink::console, ""};
inline constexpr DebugLog DebugLog::auth{Sink::console, "[tovalin-auth] "};
inline constexpr DebugLog DebugLog::http{Sink::console, "[tovalin-http] "};
inline constexpr DebugLog DebugLog::action{Sink::console, "[tovalin-action] "};
inline constexpr DebugLog DebugLog::stage_timing{Sink::console, "[tovalin-stage-timing] "};
inline constexpr DebugLog DebugLog::pet_details{Sink::console, "[tovalin-pet-details] "};
inline constexpr DebugLog DebugLog::action_zip{Sink::console, "[tovalin-action-zip] "};
inline constexpr DebugLog DebugLog::pet_list{Sink::console, "[tovalin-pet-list] "};
inline constexpr DebugLog DebugLog::keying{Sink::console, "[tovalin-keying] "};
inline constexpr DebugLog DebugLog::screenshot{Sink::console, "[screenshot] "};

// The channels under their former names, for folders still moving over.
inline void append_native_log(std::string_view message) {
    DebugLog::native.write(message);
}
inline void append_native_trace(std::string_view message) {
    DebugLog::trace.write(message);
}
inline void append_session_trace(std::string_view message) {
    DebugLog::session.write(message);
}
inline void boot_log(std::string_view message) {
    DebugLog::boot.write(message);
}
inline bool debug_logging_enabled() {
    return DebugLog::debug_enabled();
}
inline void debug_eprint(std::string_view message) {
    DebugLog::auth.write(message);
}
// prefix + message on standard error when debug logging is on.
void debug_log(std::string_view prefix, std::string_view message);
inline void mark_trace_ready() {
    DebugLog::mark_trace_ready();
}
inline bool trace_ready() {
    return DebugLog::trace_ready();
}

// First 8 bytes (cut on a character boundary) + "…", or "(empty)".
std::string log_preview(std::string_view value);

// At most 800 bytes whole; longer texts cut on a character boundary at or before byte 800 and
// shown as "{head}… (+{cut} bytes)". For texts that echo outside input.
std::string body_preview(std::string_view text);
// Control characters written as escapes ("\n", "\r", "\t", "\u00XX" for the rest and DEL),
// so a text from a page cannot start a log line of its own.
std::string escape_control_chars(std::string_view text);

}  // namespace tovalin
