#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace quorvel::cloud_stt {

// A command to the cloud speech stream, in queue order.
struct StreamCommand {
    enum class Kind { Audio, Reset, Commit, Close };
    Kind kind = Kind::Audio;
    std::vector<std::uint8_t> audio;  // Audio only: one binary frame

    static StreamCommand make_audio(std::vector<std::uint8_t> bytes) { return {Kind::Audio, std::move(bytes)}; }
    static StreamCommand reset() { return {Kind::Reset, {}}; }
    static StreamCommand commit() { return {Kind::Commit, {}}; }
    static StreamCommand close() { return {Kind::Close, {}}; }
};

// Sending end of one stream's bounded command channel (implemented by the
// stream itself). `send` waits for room; it returns false when the channel is
// closed or the wait was stopped.
class StreamSender {
public:
    virtual ~StreamSender() = default;
    virtual bool send(StreamCommand command, std::stop_token stop) = 0;
};

// The handle of one open stream: owns the sending end; dropping it closes the
// channel.
struct CloudSttHandle {
    std::shared_ptr<StreamSender> sender;
};

// The process-wide slot holding the handle of the one open stream.
struct CloudStreamSlot {
    std::timed_mutex lock;
    std::optional<CloudSttHandle> handle;
};

CloudStreamSlot& cloud_stream_slot();

// Never waits: true when the slot's lock is free at this moment and a handle
// is stored; a slot locked by anyone counts as inactive.
bool is_cloud_stream_active();

// Little-endian 32-bit float bytes of a chunk of samples.
std::vector<std::uint8_t> samples_to_le_bytes(std::span<const float> samples);

// Used by the segmentation loop: wait for the slot's lock (giving up when
// `stop` fires), queue the command on the stored handle if there is one and
// release the lock. Returns whether a handle was there and took the command.
bool queue_reset(std::stop_token stop);
bool queue_audio(std::span<const float> samples, std::stop_token stop);
bool queue_commit(std::stop_token stop);

}  // namespace quorvel::cloud_stt
