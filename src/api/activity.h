#pragma once
// The AI service's activity data, passed on as the service answers it.
#include "bridge/json.h"

namespace quorvel::api {

// GET "/api/activity": the answer's JSON value, whatever its type. Throws
// CommandError.
Json get_activity();

}  // namespace quorvel::api
