#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "cloud_stt/stream_slot.h"

namespace quorvel::cloud_stt {

// First-in-first-out channel of stream commands with room for a fixed number
// of entries. Senders wait for room; the one receiver is the send task.
class CommandChannel {
public:
    static constexpr std::size_t kCapacity = 256;

    explicit CommandChannel(std::size_t capacity = kCapacity) : capacity_(capacity) {}

    // Waits while the channel is full. False when the receiver is gone (the
    // command is discarded) or `stop` fired before there was room.
    bool send(StreamCommand command, std::stop_token stop);

    // The next command, waiting for one. Empty when every sender is gone and
    // nothing is left, or when the receiving side was closed.
    std::optional<StreamCommand> receive();

    // The sending end was dropped: the receiver drains what is queued, then ends.
    void close_sender();
    // The receiver is gone: queued commands are discarded and sends fail.
    void close_receiver();

    bool receiver_open() const;
    std::size_t size() const;

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable_any not_full_;
    std::condition_variable_any not_empty_;
    std::deque<StreamCommand> queue_;
    bool sender_closed_ = false;
    bool receiver_closed_ = false;
};

// The sending end as the handle holds it; its destruction closes the channel.
class ChannelSender final : public StreamSender {
public:
    explicit ChannelSender(std::shared_ptr<CommandChannel> channel) : channel_(std::move(channel)) {}
    ~ChannelSender() override { channel_->close_sender(); }
    ChannelSender(const ChannelSender&) = delete;
    ChannelSender& operator=(const ChannelSender&) = delete;

    bool send(StreamCommand command, std::stop_token stop) override { return channel_->send(std::move(command), stop); }
    bool is_open() const override { return channel_->receiver_open(); }

private:
    std::shared_ptr<CommandChannel> channel_;
};

}  // namespace quorvel::cloud_stt
