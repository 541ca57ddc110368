#pragma once
#include <nlohmann/json.hpp>

namespace quorvel {
using Json = nlohmann::json;
}
