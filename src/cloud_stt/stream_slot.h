#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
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
    // False once the stream takes no more commands: its send task has ended
    // or its connection is gone.
    virtual bool is_open() const { return true; }
};

inline constexpr const char* kStreamClosedError = "cloud STT stream closed";

// The handle of one open stream: owns the sending end; dropping the last copy
// closes the channel.
struct CloudSttHandle {
    std::shared_ptr<StreamSender> sender;

    // Each waits for room in the channel; false when the stream's send task
    // has ended (the command is discarded) or `stop` fired.
    bool send_audio(std::vector<std::uint8_t> bytes, std::stop_token stop = {}) const;
    bool reset(std::stop_token stop = {}) const;
    bool commit(std::stop_token stop = {}) const;
    bool is_open() const { return sender && sender->is_open(); }

    // Queues Close and releases the handle. Empty on success, otherwise
    // "cloud STT stream closed".
    static std::optional<std::string> close(CloudSttHandle handle);
};

// The process-wide slot holding the handle of the one open stream. Its lock
// is held only to look at or swap the handle, never across a wait on the
// network (such as queuing into a stream whose channel is full).
struct CloudStreamSlot {
    std::timed_mutex lock;
    std::optional<CloudSttHandle> handle;

    // Order of start and stop requests: every start and stop draws a number
    // when it begins; a stop records its number here (under `lock`) so that a
    // start that began before it does not store its stream afterwards.
    std::atomic<std::uint64_t> request_counter{0};
    std::uint64_t last_stop = 0;
};

CloudStreamSlot& cloud_stream_slot();

// Never waits: true when the slot's lock is free at this moment and it holds
// the handle of a stream whose connection is still up; a slot locked by anyone
// counts as inactive.
bool is_cloud_stream_active();

// Little-endian 32-bit float bytes of a chunk of samples.
std::vector<std::uint8_t> samples_to_le_bytes(std::span<const float> samples);

// Used by the segmentation loop: wait for the slot's lock (giving up when
// `stop` fires) to find the stored handle, release it, then queue the command
// on that stream (waiting for room in its channel). Returns whether a handle
// was there and took the command.
bool queue_reset(std::stop_token stop);
bool queue_audio(std::span<const float> samples, std::stop_token stop);
bool queue_commit(std::stop_token stop);

}  // namespace quorvel::cloud_stt
