#pragma once
// One JSON type for the whole back end. Objects keep their member order, which the
// replies and snapshots rely on.
#include <nlohmann/json.hpp>
#include <optional>

namespace tovalin {
using Json = nlohmann::ordered_json;

// A missing value is written as null.
template <class T>
Json opt_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}
}  // namespace tovalin
