#pragma once
#include <nlohmann/json.hpp>

namespace quorvel {
// Objects keep their keys in insertion order, so records are written in field order.
using Json = nlohmann::ordered_json;
}
