#include "cloud_stt/stream_slot.h"

#include <chrono>
#include <cstring>

namespace quorvel::cloud_stt {

bool CloudSttHandle::send_audio(std::vector<std::uint8_t> bytes, std::stop_token stop) const {
    return sender && sender->send(StreamCommand::make_audio(std::move(bytes)), stop);
}

bool CloudSttHandle::reset(std::stop_token stop) const { return sender && sender->send(StreamCommand::reset(), stop); }

bool CloudSttHandle::commit(std::stop_token stop) const {
    return sender && sender->send(StreamCommand::commit(), stop);
}

std::optional<std::string> CloudSttHandle::close(CloudSttHandle handle) {
    bool queued = handle.sender && handle.sender->send(StreamCommand::close(), {});
    handle.sender.reset();
    if (!queued) return std::string(kStreamClosedError);
    return std::nullopt;
}

CloudStreamSlot& cloud_stream_slot() {
    static CloudStreamSlot* slot = new CloudStreamSlot();  // lives until the process ends
    return *slot;
}

bool is_cloud_stream_active() {
    auto& slot = cloud_stream_slot();
    std::unique_lock lock(slot.lock, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    // A stream whose connection has ended takes no more audio; the utterances
    // that follow go the upload route instead of being dropped.
    return slot.handle.has_value() && slot.handle->is_open();
}

std::vector<std::uint8_t> samples_to_le_bytes(std::span<const float> samples) {
    std::vector<std::uint8_t> out(samples.size() * 4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &samples[i], 4);
        out[i * 4 + 0] = static_cast<std::uint8_t>(bits);
        out[i * 4 + 1] = static_cast<std::uint8_t>(bits >> 8);
        out[i * 4 + 2] = static_cast<std::uint8_t>(bits >> 16);
        out[i * 4 + 3] = static_cast<std::uint8_t>(bits >> 24);
    }
    return out;
}

namespace {
// Waits for the slot's lock in short steps so that an abort ends the wait,
// and holds it only to find the stream: a wait for room in the stream's
// channel (a slow or stalled connection) happens after it is released.
bool queue(StreamCommand command, std::stop_token stop) {
    auto& slot = cloud_stream_slot();
    std::shared_ptr<StreamSender> sender;
    {
        std::unique_lock lock(slot.lock, std::defer_lock);
        while (!lock.try_lock_for(std::chrono::milliseconds(20))) {
            if (stop.stop_requested()) return false;
        }
        if (!slot.handle || !slot.handle->sender) return false;
        sender = slot.handle->sender;
    }
    return sender->send(std::move(command), stop);
}
}  // namespace

bool queue_reset(std::stop_token stop) { return queue(StreamCommand::reset(), stop); }
bool queue_audio(std::span<const float> samples, std::stop_token stop) {
    return queue(StreamCommand::make_audio(samples_to_le_bytes(samples)), stop);
}
bool queue_commit(std::stop_token stop) { return queue(StreamCommand::commit(), stop); }

}  // namespace quorvel::cloud_stt
