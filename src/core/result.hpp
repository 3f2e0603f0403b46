#pragma once
// Errors as values: every fallible operation returns Result<T>; the error is a short text.
#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace tovalin {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

template <class... Args>
std::unexpected<std::string> fail(fmt::format_string<Args...> format, Args&&... args) {
    return std::unexpected<std::string>(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tovalin
