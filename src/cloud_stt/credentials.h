#pragma once
#include <string>

namespace quorvel::cloud_stt {

// Where the speech stream connects and what it presents in its first frame;
// read afresh at every open.
struct StreamCredentials {
    std::string endpoint;     // the AI service's base URL
    std::string access_key;   // sent only inside the configuration frame
    std::string app_version;
};

StreamCredentials stream_credentials();

}  // namespace quorvel::cloud_stt
