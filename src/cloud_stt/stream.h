#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::cloud_stt {

// The speech websocket URL of a base URL: trailing "/" removed, "https://"
// becomes "wss://", "http://" becomes "ws://", anything else gets "wss://";
// then "/v1/stt/stream" is appended.
std::string cloud_stt_url(std::string_view base);

// The first frame of every connection.
struct ClientConfigMessage {
    std::uint32_t sample_rate = 0;
    std::string api_token;
    std::string app_version;
    std::optional<std::string> language;
    std::optional<std::string> prompt;
    std::optional<std::string> stt_mode;
};

// Compact JSON: "type","sample_rate","api_token","app_version", then
// "language","prompt","stt_mode" when given.
std::string client_config_json(const ClientConfigMessage& config);

inline constexpr std::string_view kResetFrame = R"({"type":"reset"})";
inline constexpr std::string_view kCommitFrame = R"({"type":"commit"})";

// One text frame from the service.
struct ServerMessage {
    std::string type;
    std::string text;     // empty when absent
    std::string message;  // empty when absent
};

// Empty when the frame is not one JSON object with a string "type" (and, when
// present, string "text" and "message"), or repeats a key.
std::optional<ServerMessage> parse_server_message(std::string_view frame);

}  // namespace quorvel::cloud_stt
