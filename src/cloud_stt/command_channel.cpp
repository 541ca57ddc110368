#include "cloud_stt/command_channel.h"

namespace quorvel::cloud_stt {

bool CommandChannel::send(StreamCommand command, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, stop, [&] { return receiver_closed_ || queue_.size() < capacity_; });
    if (receiver_closed_ || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(command));
    lock.unlock();
    not_empty_.notify_one();
    return true;
}

std::optional<StreamCommand> CommandChannel::receive() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return receiver_closed_ || sender_closed_ || !queue_.empty(); });
    if (receiver_closed_ || queue_.empty()) return std::nullopt;
    StreamCommand command = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    not_full_.notify_one();
    return command;
}

void CommandChannel::close_sender() {
    {
        std::lock_guard lock(mutex_);
        sender_closed_ = true;
    }
    not_empty_.notify_all();
}

void CommandChannel::close_receiver() {
    {
        std::lock_guard lock(mutex_);
        receiver_closed_ = true;
        queue_.clear();
    }
    not_full_.notify_all();
    not_empty_.notify_all();
}

bool CommandChannel::receiver_open() const {
    std::lock_guard lock(mutex_);
    return !receiver_closed_;
}

std::size_t CommandChannel::size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

}  // namespace quorvel::cloud_stt
