#pragma once
// Error propagation: TRY(expr) evaluates a Result; on failure the enclosing function returns
// the error, otherwise the expression is the value (nothing for a Status). CO_TRY does the same
// with co_return inside a coroutine. Both are GCC statement expressions.
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "core/result.hpp"
#include "core/try.hpp"

namespace tovalin::detail {

// Any expected with a text error: a Result, or a std::expected<T, std::string> from a helper.
template <class T>
T take_value(std::expected<T, std::string>&& result) {
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace tovalin::detail

#define TRY(...)                                                                                  \
    ({                                                                                            \
        auto tovalin_try_result_ = (__VA_ARGS__);                                                 \
        if (!tovalin_try_result_) return ::tovalin::fail(std::move(tovalin_try_result_).error()); \
        ::tovalin::detail::take_value(std::move(tovalin_try_result_));                            \
    })

#define CO_TRY(...)                                                                                  \
    ({                                                                                               \
        auto tovalin_try_result_ = (__VA_ARGS__);                                                    \
        if (!tovalin_try_result_) co_return ::tovalin::fail(std::move(tovalin_try_result_).error()); \
        ::tovalin::detail::take_value(std::move(tovalin_try_result_));                               \
    })
