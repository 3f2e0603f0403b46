/*
 * Writes a last log entry with a backtrace when the process cannot go on, then ends it. Explicit
 * fatal calls, std::terminate and a set of fatal signals meet in record(), which formats the
 * entry, logs it and hands the message to the crash reporter. Two atomic flags steer this: one
 * says whether explicit fatal calls record or just print to standard error, the other picks the
 * trace channel over the native one. install_panic_log_hook has to run before
 * setup_panic_log_hook, which sets the flag that makes a later install return early.
 */
#include "core/panic.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "core/crash_report.hpp"
#include "core/log.hpp"

namespace tovalin {
namespace {

std::atomic<bool> g_setup_done{false};
std::atomic<bool> g_installed{false};

// "app(_Z3foov+0x12) [0x1]" has "(" at 3 and "+" at 11, so "_Z3foov" is cut out and the line
// becomes "app(foo()+0x12) [0x1]". A line without a name, such as "app(+0x12)", or with one that
// does not demangle is returned unchanged.
std::string demangle(const char* symbol_line) {
    // backtrace_symbols gives "binary(mangled+0x12) [0x...]".
    std::string line(symbol_line);
    auto open = line.find('(');
    auto plus = line.find('+', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || plus == std::string::npos || plus <= open + 1) return line;
    std::string mangled = line.substr(open + 1, plus - open - 1);
    int status = 0;
    char* name = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !name) return line;
    std::string out = line.substr(0, open + 1) + name + line.substr(plus);
    std::free(name);
    return out;
}

void record(std::string_view message, std::string_view location) {
    auto entry = format_panic_entry(message, location, capture_backtrace());
    if (g_setup_done.load()) {
        DebugLog::trace.write(entry);
    } else {
        DebugLog::native.write(entry);
    }
    // Off unless SENTRY_DSN enabled it; waits a bounded time for the send.
    crash_report_panic(message, location);
}

[[noreturn]] void on_terminate() {
    // Stays when there is no current exception or its type is none of the three named below.
    std::string message = "Box<dyn Any>";
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (const std::string& s) {
            message = s;
        } catch (const char* s) {
            message = s;
        } catch (...) {
        }
    }
    record(message, "<unknown>:0");
    // Exits directly, since abort() would raise SIGABRT and on_signal would record a second entry.
    // 134 is 128 + 6, the status a shell shows for that signal.
    std::_Exit(134);
}

void on_signal(int sig) {
    // Restore the default action first so a fault inside the hook cannot loop.
    ::signal(sig, SIG_DFL);
    std::string message = std::string("fatal signal ") + ::strsignal(sig);
    record(message, "<signal>:0");
    ::raise(sig);
    std::_Exit(128 + sig);
}

}  // namespace

std::string format_panic_entry(std::string_view message, std::string_view location, std::string_view backtrace) {
    std::string entry = "[panic] ";
    entry += message;
    entry += " at ";
    entry += location;
    entry += '\n';
    entry += backtrace;
    return entry;
}

std::string capture_backtrace() {
    void* frames[64];
    int n = ::backtrace(frames, 64);
    char** symbols = ::backtrace_symbols(frames, n);
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += "  ";
        out += std::to_string(i);
        out += ": ";
        out += symbols ? demangle(symbols[i]) : std::string("?");
        out += '\n';
    }
    // The strings live in the same block as the array, so one free covers both; it also accepts
    // the null left by a failed lookup.
    std::free(symbols);
    return out;
}

void fatal(std::string_view message, std::source_location where) {
    fatal_then(message, {}, where);
}

void fatal_then(std::string_view message, const std::function<void()>& before_exit, std::source_location where) {
    if (g_installed.load()) {
        std::string location = std::string(where.file_name()) + ":" + std::to_string(where.line());
        record(message, location);
    } else {
        std::string line = "fatal: " + std::string(message) + "\n";
        (void)!::write(2, line.data(), line.size());
    }
    if (before_exit) before_exit();
    // _Exit need not flush stdio buffers and runs no destructors, so buffered output is pushed out
    // first.
    std::fflush(nullptr);
    std::_Exit(101);
}

void install_panic_log_hook() {
    bool expected = false;
    if (!g_installed.compare_exchange_strong(expected, true)) return;
    std::set_terminate(on_terminate);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(sig, on_signal);
}

void setup_panic_log_hook() {
    g_installed.store(true);
    g_setup_done.store(true);
}

}  // namespace tovalin
