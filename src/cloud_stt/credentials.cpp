#include "cloud_stt/credentials.h"

#include <cstdlib>
#include <optional>

#include "app/app_context.h"

namespace quorvel::cloud_stt {

namespace {

bool valid_utf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        i += len;
    }
    return true;
}

std::optional<std::string> setting(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!valid_utf8(text)) return std::nullopt;
    return text;
}

}  // namespace

StreamCredentials stream_credentials() {
    StreamCredentials out;
    out.endpoint = setting("APP_ENDPOINT").value_or("https://api.quorvel.app");
    out.access_key = setting("API_ACCESS_KEY").value_or("");
    out.app_version = kAppVersion;
    return out;
}

}  // namespace quorvel::cloud_stt
