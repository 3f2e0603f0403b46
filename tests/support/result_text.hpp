#pragma once
// The error text of a result, or "" when it succeeded: one comparison per expected failure.
#include <string>

#include "core/result.hpp"

namespace tovalin::testing {

template <class T>
std::string error_text(const Result<T>& result) {
    return result ? std::string() : result.error();
}

}  // namespace tovalin::testing
