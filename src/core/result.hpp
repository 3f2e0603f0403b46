#pragma once
// Errors as values: every fallible operation returns Result<T>; the error is a short text.
#include <fmt/format.h>

#include <expected>
#include <string>
#include <utility>

namespace tovalin {

// [[nodiscard]]: a dropped Result is a warning; discard one on purpose with (void).
template <class T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
public:
    using std::expected<T, std::string>::expected;
    Result(const std::expected<T, std::string>& other) : std::expected<T, std::string>(other) {}
    Result(std::expected<T, std::string>&& other) : std::expected<T, std::string>(std::move(other)) {}
};

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

template <class... Args>
std::unexpected<std::string> fail(fmt::format_string<Args...> format, Args&&... args) {
    return std::unexpected<std::string>(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tovalin
