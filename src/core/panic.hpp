#pragma once
// Broken invariants end the process: fatal(), std::terminate and fatal signals write one
// "[panic] {message} at {file}:{line}\n{backtrace}" entry to the debug log and abort.
#include <functional>
#include <source_location>
#include <string_view>

namespace tovalin {

[[noreturn]] void fatal(std::string_view message, std::source_location where = std::source_location::current());
// As fatal(), running `before_exit` (showing the message to the person) between the entry and the exit.
[[noreturn]] void fatal_then(std::string_view message, const std::function<void()>& before_exit,
                             std::source_location where = std::source_location::current());

// The process hook, installed once by run(); writes through the native log writer only.
void install_panic_log_hook();
// The set-up hook: from now on writes like the native trace writer.
void setup_panic_log_hook();

// "[panic] {} at {}\n{}"
std::string format_panic_entry(std::string_view message, std::string_view location, std::string_view backtrace);
std::string capture_backtrace();

}  // namespace tovalin
