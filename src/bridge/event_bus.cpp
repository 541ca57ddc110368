/*
 * Hands an emitted event first to the installed sink, then to the listeners registered under its
 * name, on the calling thread. One mutex guards the sink and the listener map, but both are copied
 * out before being called, so callbacks run unlocked and may call the bus themselves. The recorder
 * installs itself as the sink and keeps what it receives under its own mutex, waking waiters at
 * each entry.
 */
#include "bridge/event_bus.h"

#include <chrono>
#include <cstdio>

namespace quorvel {

bool EventBus::emit(const std::string& event, const Json& payload) {
    Sink sink;
    {
        std::lock_guard lock(mutex_);
        sink = sink_;
    }
    bool delivered = false;
    if (sink) {
        try {
            sink(event, payload);
            delivered = true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Failed to emit %s: %s\n", event.c_str(), e.what());
        }
    }
    // Runs even when the sink is missing or threw a std::exception.
    notify_core(event, payload);
    return delivered;
}

void EventBus::deliver_from_window(const std::string& event, const Json& payload) { notify_core(event, payload); }

void EventBus::notify_core(const std::string& event, const Json& payload) {
    std::vector<Handler> handlers;
    {
        std::lock_guard lock(mutex_);
        // The map is ordered by id, so listeners run in the order they registered. One removed
        // after this copy can still be called once.
        for (const auto& [id, entry] : listeners_)
            if (entry.first == event) handlers.push_back(entry.second);
    }
    for (auto& h : handlers) {
        try {
            h(payload);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Event listener for %s failed: %s\n", event.c_str(), e.what());
        }
    }
}

EventBus::ListenerId EventBus::listen(const std::string& event, Handler handler) {
    std::lock_guard lock(mutex_);
    ListenerId id = next_id_++;
    listeners_.emplace(id, std::make_pair(event, std::move(handler)));
    return id;
}

void EventBus::unlisten(ListenerId id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

void EventBus::set_window_sink(Sink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

EventRecorder::EventRecorder(EventBus& bus) {
    bus.set_window_sink([this](const std::string& event, const Json& payload) {
        {
            std::lock_guard lock(mutex_);
            entries_.push_back({event, payload});
        }
        // Notified after the inner block releases the mutex, so a woken waiter can take it at
        // once.
        cv_.notify_all();
    });
}

std::vector<EventRecorder::Entry> EventRecorder::all() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<Json> EventRecorder::payloads(const std::string& event) const {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& e : entries_)
        if (e.event == event) out.push_back(e.payload);
    return out;
}

bool EventRecorder::wait_for(const std::string& event, std::size_t count, int timeout_ms) const {
    std::unique_lock lock(mutex_);
    // Entries already recorded count too, so the wait may end at once.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        std::size_t n = 0;
        for (const auto& e : entries_)
            if (e.event == event) ++n;
        return n >= count;
    });
}

void EventRecorder::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace quorvel
