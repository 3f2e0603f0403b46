#pragma once
// Error propagation: TRY(expr) evaluates a std::expected (a Result, or a reader's JsonResult);
// on failure the enclosing function returns its error unchanged, otherwise the expression is the
// value (nothing for a Status). CO_TRY does the same with co_return inside a coroutine. Both are
// GCC statement expressions.
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "core/result.hpp"

namespace tovalin::detail {

template <class T, class E>
T take_value(std::expected<T, E>&& result) {
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace tovalin::detail

#define TRY(...)                                                                                  \
    ({                                                                                            \
        auto tovalin_try_result_ = (__VA_ARGS__);                                                 \
        if (!tovalin_try_result_) return std::unexpected(std::move(tovalin_try_result_).error()); \
        ::tovalin::detail::take_value(std::move(tovalin_try_result_));                            \
    })

#define CO_TRY(...)                                                                                  \
    ({                                                                                               \
        auto tovalin_try_result_ = (__VA_ARGS__);                                                    \
        if (!tovalin_try_result_) co_return std::unexpected(std::move(tovalin_try_result_).error()); \
        ::tovalin::detail::take_value(std::move(tovalin_try_result_));                               \
    })
