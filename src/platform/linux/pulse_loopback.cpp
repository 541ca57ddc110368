/*
 * Records what an output device plays by reading its PulseAudio monitor source, and looks up
 * devices and the default output rate. Each public operation opens its own connection and drives
 * the main loop on the calling thread, so library callbacks run inside its turns and the results
 * they fill in need no lock. A capture connects, lists the sinks, picks one, opens a mono float
 * stream on its monitor and pushes packets to the capture sink until it is stopped, the stream is
 * lost or data stays away too long. Device lookups use the same connection and query steps but
 * report failure by exception or an empty optional.
 */
#include "platform/linux/pulse_loopback.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

namespace quorvel::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long device lookups may take before they count as failed.
constexpr std::chrono::seconds kLookupTimeout{5};
// Longest single wait of the main loop, so stop requests are seen quickly.
constexpr int kTurnMs = 20;

// Own copies of the server's data, because the info structures are valid only during the callback.
// `name` doubles as the device ID, and `monitor` is the source that carries what this sink plays.
struct SinkEntry {
    std::string name;
    std::string description;
    std::string monitor;
    std::uint32_t rate = 0;
};

struct SourceEntry {
    std::string name;
    std::string description;
};

// Either name stays empty when the server reports no default; the comparisons below then match no
// device.
struct ServerEntry {
    std::string default_sink;
    std::string default_source;
};

// A private main loop and context, driven from the calling thread.
class Connection {
public:
    // Creation can fail and leave the context null. connect() reports that before anything touches
    // the loop, so it has to be the first call on a new connection.
    explicit Connection(const std::string& client_name) {
        loop_ = pa_mainloop_new();
        if (loop_) context_ = pa_context_new(pa_mainloop_get_api(loop_), client_name.c_str());
    }
    // Released in reverse order of creation: the stream belongs to the context, and the context
    // uses the loop's API until it is gone.
    ~Connection() {
        if (stream_) {
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_mainloop_free(loop_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    pa_context* context() const { return context_; }
    // Returned by reference so that the capture can hand over its stream; from then on the
    // destructor releases it on every way out.
    pa_stream*& stream() { return stream_; }

    std::string error_text() const {
        if (!context_) return "failed to create the audio server context";
        return pa_strerror(pa_context_errno(context_));
    }

    // One turn of the main loop, waiting at most `timeout_ms` for events.
    bool turn(int timeout_ms) {
        // The library takes microseconds here, so 20 ms becomes 20000. Callbacks run in the
        // dispatch step below.
        if (pa_mainloop_prepare(loop_, timeout_ms * 1000) < 0) return false;
        if (pa_mainloop_poll(loop_) < 0) return false;
        return pa_mainloop_dispatch(loop_) >= 0;
    }

    bool context_failed() const {
        auto st = pa_context_get_state(context_);
        return st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED;
    }

    // Connects to the default server without spawning one. Empty on success,
    // otherwise the failure text.
    std::string connect(Clock::time_point deadline, const std::function<bool()>& cancelled) {
        // The state is looked at before each turn, and readiness is tested first, so a connection
        // that is ready counts as success even when the deadline has just passed.
        if (!context_) return error_text();
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return error_text();
        for (;;) {
            auto st = pa_context_get_state(context_);
            if (st == PA_CONTEXT_READY) return {};
            if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) return error_text();
            if (cancelled()) return "cancelled";
            if (Clock::now() > deadline) return "timed out connecting to the audio server";
            if (!turn(kTurnMs)) return error_text();
        }
    }

    // Runs the main loop until `op` completes. Empty on success.
    std::string wait(pa_operation* op, Clock::time_point deadline, const std::function<bool()>& cancelled) {
        // Takes over the reference to `op` and gives it up before returning. A null `op` means the
        // request could not even be issued.
        if (!op) return error_text();
        std::string err;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            if (context_failed()) {
                err = error_text();
                break;
            }
            if (cancelled()) {
                err = "cancelled";
                break;
            }
            if (Clock::now() > deadline) {
                err = "timed out waiting for the audio server";
                break;
            }
            if (!turn(kTurnMs)) {
                err = error_text();
                break;
            }
        }
        // After giving up early, the callback must not run any more: its user pointer refers to
        // the caller's result, which may be gone by the next turn.
        if (!err.empty()) pa_operation_cancel(op);
        pa_operation_unref(op);
        return err;
    }

private:
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
};

// Constructing a std::string from a null pointer is undefined, and the library may leave text
// fields such as a description null.
std::string text_or_empty(const char* s) { return s ? std::string(s) : std::string(); }

std::string query_sinks(Connection& c, std::vector<SinkEntry>& out, Clock::time_point deadline,
                        const std::function<bool()>& cancelled) {
    // The lambda captures nothing so that it converts to a C callback; the result list travels
    // through `user`. It is called once per sink, then with a nonzero `eol` and no entry, at the
    // end of the list or on an error.
    auto cb = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
        if (eol != 0 || !info) return;
        auto* list = static_cast<std::vector<SinkEntry>*>(user);
        list->push_back({text_or_empty(info->name), text_or_empty(info->description),
                         text_or_empty(info->monitor_source_name), info->sample_spec.rate});
    };
    return c.wait(pa_context_get_sink_info_list(c.context(), cb, &out), deadline, cancelled);
}

std::string query_sources(Connection& c, std::vector<SourceEntry>& out, Clock::time_point deadline,
                          const std::function<bool()>& cancelled) {
    auto cb = [](pa_context*, const pa_source_info* info, int eol, void* user) {
        if (eol != 0 || !info) return;
        if (info->monitor_of_sink != PA_INVALID_INDEX) return;  // monitors are not input devices
        auto* list = static_cast<std::vector<SourceEntry>*>(user);
        list->push_back({text_or_empty(info->name), text_or_empty(info->description)});
    };
    return c.wait(pa_context_get_source_info_list(c.context(), cb, &out), deadline, cancelled);
}

std::string query_server(Connection& c, ServerEntry& out, Clock::time_point deadline,
                         const std::function<bool()>& cancelled) {
    // Server information arrives in a single call, so there is no end-of-list marker to test.
    auto cb = [](pa_context*, const pa_server_info* info, void* user) {
        if (!info) return;
        auto* entry = static_cast<ServerEntry*>(user);
        entry->default_sink = text_or_empty(info->default_sink_name);
        entry->default_source = text_or_empty(info->default_source_name);
    };
    return c.wait(pa_context_get_server_info(c.context(), cb, &out), deadline, cancelled);
}

// For the lookups that have no capture sink to ask; their waits are bounded by the deadline
// instead.
const std::function<bool()> kNeverCancelled = [] { return false; };

}  // namespace

PulseLoopbackBackend::PulseLoopbackBackend(std::string client_name) : client_name_(std::move(client_name)) {}

// Blocks until the capture ends. Up to started(), errors are reported through failed(); after it,
// the end of the capture is only logged and the method returns.
void PulseLoopbackBackend::run_capture(const std::optional<std::string>& device_id, CaptureSink& sink) {
    std::function<bool()> cancelled = [&sink] { return sink.stop_requested(); };
    Connection c(client_name_);
    // One budget of 2 * 5 = 10 seconds covers connecting, both queries and opening the stream
    // together, not each step.
    const auto deadline = Clock::now() + 2 * kLookupTimeout;
    if (auto err = c.connect(deadline, cancelled); !err.empty()) return sink.failed(err);

    std::vector<SinkEntry> sinks;
    ServerEntry server;
    if (auto err = query_sinks(c, sinks, deadline, cancelled); !err.empty()) return sink.failed(err);
    if (auto err = query_server(c, server, deadline, cancelled); !err.empty()) return sink.failed(err);

    // Points into `sinks`, which must therefore stay unchanged for as long as `chosen` is used.
    const SinkEntry* chosen = nullptr;
    if (device_id) {
        for (const auto& s : sinks)
            if (s.name == *device_id) {
                chosen = &s;
                break;
            }
        if (!chosen) log_loopback_error("[find_device_by_id] No matching device found for ID: " + *device_id);
    }
    // Reached without a requested device and also when the requested ID was not found: the default
    // sink is used in both cases.
    if (!chosen) {
        for (const auto& s : sinks)
            if (!server.default_sink.empty() && s.name == server.default_sink) {
                chosen = &s;
                break;
            }
    }
    if (!chosen) return sink.failed("no default output device");
    if (chosen->monitor.empty()) return sink.failed("output device " + chosen->name + " has no monitor source");

    // Recording at the device's own rate with one channel leaves the mixing down to the audio
    // server, so each float pushed is one whole frame. A rate of 0 fails the validity check.
    const std::uint32_t rate = chosen->rate;
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 1};
    if (!pa_sample_spec_valid(&spec)) return sink.failed("unsupported sample rate " + std::to_string(rate));

    pa_stream* stream = pa_stream_new(c.context(), "System audio", &spec, nullptr);
    if (!stream) return sink.failed(c.error_text());
    c.stream() = stream;

    pa_buffer_attr attr;
    // The maximum value asks the server for its default. Only `fragsize` is chosen here: at 48000
    // Hz, 10 ms are 480 frames of 4 bytes, so 1920 bytes.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &spec));  // 10 ms packets
    // Bound to this device: if it goes away the capture ends rather than
    // silently recording another one.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream, chosen->monitor.c_str(), &attr, flags) < 0) return sink.failed(c.error_text());
    for (;;) {
        auto st = pa_stream_get_state(stream);
        if (st == PA_STREAM_READY) break;
        if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) return sink.failed(c.error_text());
        // A stop request at this stage returns without calling started() or failed().
        if (cancelled()) return;
        if (Clock::now() > deadline) return sink.failed("timed out opening the loopback stream");
        if (!c.turn(kTurnMs)) return sink.failed(c.error_text());
    }
    // Called once the stream is ready and before the first push, so the receiver knows the rate of
    // the samples that follow.
    sink.started(rate);

    std::vector<float> packet;
    // Starts at the present time, so the no-data timeout also covers a stream that never delivers
    // a packet.
    auto last_data = Clock::now();
    while (!sink.stop_requested()) {
        if (!c.turn(kTurnMs)) {
            log_loopback_error("Audio server connection lost: " + c.error_text());
            break;
        }
        if (c.context_failed() || pa_stream_get_state(stream) != PA_STREAM_READY) {
            log_loopback_error("Loopback device lost: " + c.error_text());
            break;
        }
        // One turn can make several fragments available, so they are drained before the next wait.
        // A break in here leaves only this inner loop; the checks of the outer loop decide whether
        // the capture goes on.
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0) {
                log_loopback_error("Quorvel Failed to read audio data: " + c.error_text());
                break;
            }
            // No bytes means the buffer is empty, and then nothing may be dropped. Bytes with null
            // data are a hole in the recording: it is skipped without a push and does not count as
            // data for the timeout, but it still has to be dropped.
            if (bytes == 0) break;
            if (data) {
                // Copied because the library's memory is valid only until the drop below. 1920
                // bytes give 480 samples, and the vector is reused from packet to packet.
                packet.resize(bytes / sizeof(float));
                std::memcpy(packet.data(), data, packet.size() * sizeof(float));
                sink.push(packet.data(), packet.size());
                if (!packet.empty()) last_data = Clock::now();
            }
            pa_stream_drop(stream);
        }
        if (Clock::now() - last_data > kLoopbackNoDataTimeout) {
            log_loopback_error("Quorvel timeout error, stopping capture");
            break;
        }
    }
}

// Throws AudioPlatformError with the failure text. A single 5 second budget covers the connection
// and both queries.
std::vector<AudioDevice> PulseLoopbackBackend::output_devices() {
    Connection c(client_name_);
    const auto deadline = Clock::now() + kLookupTimeout;
    if (auto err = c.connect(deadline, kNeverCancelled); !err.empty()) throw AudioPlatformError(err);
    ServerEntry server;
    std::vector<SinkEntry> sinks;
    if (auto err = query_server(c, server, deadline, kNeverCancelled); !err.empty()) throw AudioPlatformError(err);
    if (auto err = query_sinks(c, sinks, deadline, kNeverCancelled); !err.empty()) throw AudioPlatformError(err);
    std::vector<AudioDevice> out;
    for (std::size_t i = 0; i < sinks.size(); ++i) {
        const auto& s = sinks[i];
        // The number in a substitute name is the position in the whole list, counted from 0: a
        // third sink without a description becomes "Speaker 2".
        out.push_back({s.name, s.description.empty() ? "Speaker " + std::to_string(i) : s.description,
                       !server.default_sink.empty() && s.name == server.default_sink});
    }
    return out;
}

std::vector<AudioDevice> PulseLoopbackBackend::input_devices() {
    Connection c(client_name_);
    const auto deadline = Clock::now() + kLookupTimeout;
    if (auto err = c.connect(deadline, kNeverCancelled); !err.empty()) throw AudioPlatformError(err);
    ServerEntry server;
    std::vector<SourceEntry> sources;
    if (auto err = query_server(c, server, deadline, kNeverCancelled); !err.empty()) throw AudioPlatformError(err);
    if (auto err = query_sources(c, sources, deadline, kNeverCancelled); !err.empty()) throw AudioPlatformError(err);
    std::vector<AudioDevice> out;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const auto& s = sources[i];
        // Monitors were left out before numbering, so they use up no number. If the server's
        // default source is itself a monitor, no entry is marked as default.
        out.push_back({s.name, s.description.empty() ? "Microphone " + std::to_string(i) : s.description,
                       !server.default_source.empty() && s.name == server.default_source});
    }
    return out;
}

// Gives the rate a capture of the default device would use. Failures and a missing default both
// yield an empty optional instead of an exception.
std::optional<std::uint32_t> PulseLoopbackBackend::default_output_rate() {
    Connection c(client_name_);
    const auto deadline = Clock::now() + kLookupTimeout;
    if (!c.connect(deadline, kNeverCancelled).empty()) return std::nullopt;
    ServerEntry server;
    std::vector<SinkEntry> sinks;
    if (!query_server(c, server, deadline, kNeverCancelled).empty()) return std::nullopt;
    if (!query_sinks(c, sinks, deadline, kNeverCancelled).empty()) return std::nullopt;
    for (const auto& s : sinks)
        if (!server.default_sink.empty() && s.name == server.default_sink) return s.rate;
    return std::nullopt;
}

}  // namespace quorvel::platform
