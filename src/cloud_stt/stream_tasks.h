#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/app_context.h"
#include "cloud_stt/command_channel.h"
#include "cloud_stt/stream_slot.h"
#include "cloud_stt/ws_client.h"

namespace quorvel::cloud_stt {

inline constexpr const char* kDisconnectedMessage = "Cloud STT stream disconnected";

// Connects, sends the configuration frame and starts the stream's send and
// receive tasks. Returns the handle, or the error text ("STT stream connect
// failed: {}" / "STT stream config failed: {}"). Does not touch the slot.
std::variant<CloudSttHandle, std::string> open_cloud_stt_stream(AppContext& ctx, std::uint32_t sample_rate,
                                                                std::optional<std::string> language,
                                                                std::optional<std::string> prompt,
                                                                std::optional<std::string> stt_mode);

// Turns queued commands into frames until a Close, a failed send or the end
// of the channel.
void cloud_stt_send_task(std::shared_ptr<WsConnection> connection, std::shared_ptr<CommandChannel> channel);

// Turns the service's frames into events until the incoming frames end, then
// marks the stream closed and emits the disconnect once.
void cloud_stt_receive_task(EventBus& events, std::shared_ptr<WsConnection> connection,
                            std::shared_ptr<CommandChannel> channel);

// What the service's text frame means for the windows; used by the receive task.
void handle_server_frame(EventBus& events, const std::string& frame);

// The two commands; each returns null or throws CommandError.
Json start_cloud_stt_stream(AppContext& ctx, std::uint32_t sample_rate, std::optional<std::string> language,
                            std::optional<std::string> prompt, std::optional<std::string> stt_mode);
Json stop_cloud_stt_stream();

void register_commands(AppContext& ctx);

}  // namespace quorvel::cloud_stt
