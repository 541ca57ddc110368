#pragma once
#include <string>

namespace quorvel::rag {

// "401 Unauthorized": the code and its standard reason phrase, or
// "<unknown status code>" in place of the phrase for a code without one.
std::string status_with_reason(int status);

}  // namespace quorvel::rag
