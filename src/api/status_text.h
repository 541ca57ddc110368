#pragma once
// HTTP status texts as the "/api" client words them in error texts.
#include <string>
#include <string_view>

namespace quorvel::api {

// The registered reason phrase of a status code; empty when it has none.
std::string_view reason_phrase(int status);

// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string status_text(int status);

// "Server error ({status_text}): {message}".
std::string format_server_error(int status, std::string_view message);

}  // namespace quorvel::api
