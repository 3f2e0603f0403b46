#pragma once
// Window and webview operations belong to the main thread (GTK is not thread-safe, and the
// in-memory shell models the same rule): a call from another thread is a broken invariant.
#include <source_location>
#include <string_view>
#include <thread>

namespace tovalin::platform {

// Ends the process through fatal() unless the caller runs on `main`.
void require_main_thread(std::thread::id main, std::string_view operation,
                         std::source_location where = std::source_location::current());

// "window operation {} called off the main thread"
inline constexpr std::string_view kOffMainThreadText = "window operation {} called off the main thread";

}  // namespace tovalin::platform
