#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/json.h"

namespace quorvel {

// Named events with JSON payloads. Every emitted event reaches every window
// (through the sink the shell installs) and every listener inside the core.
// Safe to call from any thread.
class EventBus {
public:
    using Handler = std::function<void(const Json& payload)>;
    using Sink = std::function<void(const std::string& event, const Json& payload)>;
    using ListenerId = std::uint64_t;

    // Emits to the windows and to core listeners. Returns false when no window
    // sink is installed or delivery failed; callers never stop on that.
    bool emit(const std::string& event, const Json& payload = nullptr);

    // Delivers an event that a window emitted: core listeners only (the shell
    // itself fans it out to the windows).
    void deliver_from_window(const std::string& event, const Json& payload);

    ListenerId listen(const std::string& event, Handler handler);
    void unlisten(ListenerId id);

    // The shell's fan-out to every window; tests install a recorder.
    void set_window_sink(Sink sink);

private:
    void notify_core(const std::string& event, const Json& payload);

    std::mutex mutex_;
    Sink sink_;
    ListenerId next_id_ = 1;
    std::map<ListenerId, std::pair<std::string, Handler>> listeners_;
};

// Records every emitted event; for tests.
class EventRecorder {
public:
    explicit EventRecorder(EventBus& bus);
    struct Entry {
        std::string event;
        Json payload;
    };
    std::vector<Entry> all() const;
    std::vector<Json> payloads(const std::string& event) const;
    // Waits until `count` events of that name arrived or the timeout passed.
    bool wait_for(const std::string& event, std::size_t count, int timeout_ms) const;
    void clear();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<Entry> entries_;
};

}  // namespace quorvel
