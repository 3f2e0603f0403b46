/*
 * Compares the calling thread with the given one and, on a mismatch, ends the process naming the
 * operation.
 */
#include "platform/main_thread.hpp"

#include <fmt/format.h>

#include "core/panic.hpp"

namespace tovalin::platform {

void require_main_thread(std::thread::id main, std::string_view operation, std::source_location where) {
    if (std::this_thread::get_id() == main) return;
    fatal(fmt::format(fmt::runtime(kOffMainThreadText), operation), where);
}

}  // namespace tovalin::platform
