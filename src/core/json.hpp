#pragma once
// One JSON type for the whole back end. Objects keep their member order, which the
// replies and snapshots rely on.
#include <nlohmann/json.hpp>

namespace tovalin {
using Json = nlohmann::ordered_json;
}
