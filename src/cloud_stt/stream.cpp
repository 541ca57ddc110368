#include "cloud_stt/stream.h"

#include <set>

#include "bridge/json_text.h"

namespace quorvel::cloud_stt {

std::string cloud_stt_url(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    constexpr std::string_view https = "https://";
    constexpr std::string_view http = "http://";
    if (base.size() >= https.size() && base.substr(0, https.size()) == https)
        return "wss://" + std::string(base.substr(https.size())) + "/v1/stt/stream";
    if (base.size() >= http.size() && base.substr(0, http.size()) == http)
        return "ws://" + std::string(base.substr(http.size())) + "/v1/stt/stream";
    return "wss://" + std::string(base) + "/v1/stt/stream";
}

std::string client_config_json(const ClientConfigMessage& config) {
    nlohmann::ordered_json out;
    out["type"] = "config";
    out["sample_rate"] = config.sample_rate;
    out["api_token"] = config.api_token;
    out["app_version"] = config.app_version;
    if (config.language) out["language"] = *config.language;
    if (config.prompt) out["prompt"] = *config.prompt;
    if (config.stt_mode) out["stt_mode"] = *config.stt_mode;
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<ServerMessage> parse_server_message(std::string_view frame) {
    // Keys of the top-level object, to refuse an object that names one twice.
    std::set<std::string> keys;
    bool duplicate = false;
    Json value;
    try {
        value = parse_json_text(frame, [&](int depth, Json::parse_event_t event, Json& parsed) {
            if (event == Json::parse_event_t::key && depth == 1) {
                if (!keys.insert(parsed.get<std::string>()).second) duplicate = true;
            }
            return true;
        });
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    if (duplicate || !value.is_object()) return std::nullopt;
    auto type = value.find("type");
    if (type == value.end() || !type->is_string()) return std::nullopt;
    ServerMessage message;
    message.type = type->get<std::string>();
    for (auto [key, field] : {std::pair{"text", &message.text}, std::pair{"message", &message.message}}) {
        auto it = value.find(key);
        if (it == value.end()) continue;
        if (!it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
    }
    return message;
}

}  // namespace quorvel::cloud_stt
