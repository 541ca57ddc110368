/*
 * Runs cloud speech-to-text streams over a websocket. Opening one connects, sends the
 * configuration and spawns two tasks that share the connection and a command channel. Commands
 * travel from the handle in the process-wide slot through the channel to the send task, which
 * writes them as frames, while the receive task turns incoming frames into application events.
 * Whichever task ends first closes the channel, so later queuing fails. Start and stop requests
 * draw numbers from one counter in the slot, which lets a stop win over a start that is still
 * connecting.
 */
#include "cloud_stt/stream_tasks.h"

#include <algorithm>

#include "bridge/command_error.h"
#include "cloud_stt/credentials.h"
#include "cloud_stt/stream.h"

namespace quorvel::cloud_stt {

std::variant<CloudSttHandle, std::string> open_cloud_stt_stream(AppContext& ctx, std::uint32_t sample_rate,
                                                                std::optional<std::string> language,
                                                                std::optional<std::string> prompt,
                                                                std::optional<std::string> stt_mode) {
    StreamCredentials credentials = stream_credentials();
    const std::string url = cloud_stt_url(credentials.endpoint);

    std::string error;
    std::shared_ptr<WsConnection> connection = connect_websocket(url, error);
    if (!connection) return "STT stream connect failed: " + error;

    auto channel = std::make_shared<CommandChannel>();

    ClientConfigMessage config;
    config.sample_rate = sample_rate;
    config.api_token = std::move(credentials.access_key);
    config.app_version = std::move(credentials.app_version);
    config.language = std::move(language);
    config.prompt = std::move(prompt);
    config.stt_mode = std::move(stt_mode);
    // Has to happen before the tasks are spawned: write_first_text drives the connection's I/O on
    // this thread, and once the receive task reads, that task drives it instead.
    error = connection->write_first_text(client_config_json(config));
    if (!error.empty()) return "STT stream config failed: " + error;

    EventBus& events = ctx.events;
    // The task keeps only a reference to the event bus, so the bus must outlive it, while
    // connection and channel are shared and live until their last user lets go. The stop token is
    // ignored: the tasks end through the channel or the connection.
    ctx.tasks.spawn([&events, connection, channel](std::stop_token) {
        cloud_stt_receive_task(events, connection, channel);
    });
    ctx.tasks.spawn([connection, channel](std::stop_token) { cloud_stt_send_task(connection, channel); });

    // The tasks hold the channel but not this sender, so they do not keep the sending end open
    // once the handle is dropped.
    return CloudSttHandle{std::make_shared<ChannelSender>(channel)};
}

void cloud_stt_send_task(std::shared_ptr<WsConnection> connection, std::shared_ptr<CommandChannel> channel) {
    for (;;) {
        // One command is taken at a time and its write waits until the frame is out, so frames
        // leave in queue order.
        std::optional<StreamCommand> command = channel->receive();
        if (!command) break;  // handle dropped (or connection gone): no close frame
        bool sent = false;
        switch (command->kind) {
            case StreamCommand::Kind::Audio: sent = connection->write_binary(command->audio); break;
            case StreamCommand::Kind::Reset: sent = connection->write_text(std::string(kResetFrame)); break;
            case StreamCommand::Kind::Commit: sent = connection->write_text(std::string(kCommitFrame)); break;
            // Setting sent to false ends the loop whatever write_close returned; commands queued
            // behind the Close are not written.
            case StreamCommand::Kind::Close: connection->write_close(); sent = false; break;
        }
        if (!sent) break;
    }
    // From here on queuing fails; whatever is still queued is dropped.
    channel->close_receiver();
}

void handle_server_frame(EventBus& events, const std::string& frame) {
    std::optional<ServerMessage> message = parse_server_message(frame);
    if (!message) return;
    // An empty final text is still emitted, unlike an empty partial one. Unknown types fall
    // through without an event.
    if (message->type == "final") {
        events.emit("cloud-transcription-final", message->text);
    } else if (message->type == "partial") {
        if (!message->text.empty()) events.emit("cloud-transcription-partial", message->text);
    } else if (message->type == "error") {
        events.emit("cloud-stt-error", message->message);
    }
}

void cloud_stt_receive_task(EventBus& events, std::shared_ptr<WsConnection> connection,
                            std::shared_ptr<CommandChannel> channel) {
    // Blocks for the life of the connection. Events are emitted on this thread between two reads,
    // so a slow listener delays the next frame.
    connection->read_until_end([&events](const std::string& frame) { handle_server_frame(events, frame); });
    // The connection is gone: the stream counts as closed from now on, its
    // send task ends and later utterances no longer go to it.
    channel->close_receiver();
    // Also emitted after a requested Close, because read_until_end returns in the same way then.
    events.emit("cloud-stt-error", kDisconnectedMessage);
}

Json start_cloud_stt_stream(AppContext& ctx, std::uint32_t sample_rate, std::optional<std::string> language,
                            std::optional<std::string> prompt, std::optional<std::string> stt_mode) {
    CloudStreamSlot& slot = cloud_stream_slot();
    // Drawn before connecting, which can take seconds. If this start draws 1 and a stop draws 2
    // meanwhile, last_stop is 2, 2 > 1 holds and the new stream is closed instead of stored. A
    // later start draws 3 and is stored.
    const std::uint64_t request = ++slot.request_counter;

    auto opened = open_cloud_stt_stream(ctx, sample_rate, std::move(language), std::move(prompt), std::move(stt_mode));
    // Thrown before the slot is touched, so a failed start leaves the current stream in place.
    if (auto* error = std::get_if<std::string>(&opened)) throw CommandError(*error);
    CloudSttHandle handle = std::move(std::get<CloudSttHandle>(opened));

    // The stream that leaves (the old one, or this one when a stop came in
    // while it was opening) is closed after the slot is released: queuing
    // its Close may wait for room in its channel.
    std::optional<CloudSttHandle> leaving;
    {
        std::lock_guard lock(slot.lock);
        if (slot.last_stop > request) {
            leaving = std::move(handle);
        } else {
            if (slot.handle) leaving = std::move(*slot.handle);
            slot.handle = std::move(handle);
        }
    }
    // A stream whose send task ended needs nothing more.
    if (leaving) CloudSttHandle::close(std::move(*leaving));
    return nullptr;
}

Json stop_cloud_stt_stream() {
    CloudStreamSlot& slot = cloud_stream_slot();
    const std::uint64_t request = ++slot.request_counter;

    std::optional<CloudSttHandle> handle;
    {
        std::lock_guard lock(slot.lock);
        // Recorded before the check for a handle, so a stop that finds an empty slot still cancels
        // a start in progress. The maximum matters when stops take the lock out of order: after 5
        // has been recorded, a late 4 must not lower it.
        slot.last_stop = std::max(slot.last_stop, request);
        if (!slot.handle) return nullptr;
        handle = std::move(*slot.handle);
        // Moving out of the optional leaves it engaged with an empty sender; without the reset the
        // next stop would find that handle and report an error.
        slot.handle.reset();
    }
    // Closed after the slot is released (the Close may wait for room).
    if (auto error = CloudSttHandle::close(std::move(*handle))) throw CommandError(*error);
    return nullptr;
}

// The start handler keeps a reference to ctx, which must therefore outlive the registered
// commands. Both handlers can block, on connecting or on room in a channel.
void register_commands(AppContext& ctx) {
    ctx.commands.add("start_cloud_stt_stream", CommandMode::Async, [&ctx](const Invocation& inv) {
        auto sample_rate = inv.args.required<std::uint32_t>("sampleRate");
        auto language = inv.args.optional<std::string>("language");
        auto prompt = inv.args.optional<std::string>("prompt");
        auto stt_mode = inv.args.optional<std::string>("sttMode");
        return start_cloud_stt_stream(ctx, sample_rate, std::move(language), std::move(prompt), std::move(stt_mode));
    });
    ctx.commands.add("stop_cloud_stt_stream", CommandMode::Async,
                     [](const Invocation&) { return stop_cloud_stt_stream(); });
}

}  // namespace quorvel::cloud_stt
