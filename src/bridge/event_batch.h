#pragma once
// Events on their way to the pages, gathered into one JSON text so that a run
// of events close together crosses to a page as one message and is read there
// once: a flat array of name and payload, [name, payload, name, payload, ...],
// in the order the events were added. Each payload is written once, as JSON
// inside the batch, never as a string holding JSON.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "bridge/json.h"

namespace quorvel {

class EventBatch {
public:
    void add(const std::string& name, const Json& payload);

    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }

    // The batch's JSON text ("[]" when empty); the batch is empty afterwards.
    std::string take();

private:
    std::string text_;
    std::size_t count_ = 0;
};

// When the events waiting for the pages leave; the shell's grouping rule,
// apart from its clock. The first event after a quiet spell leaves at once;
// one that comes within kEventWindow of the last batch waits for the rest of
// that window. A run of one event, each within kRunGap of the one before (an
// answer's pieces), waits longer: until kRunWindow after the last batch. A
// page draws a stream in steps at least that far apart, so pieces that come
// between two steps need not travel apart, and a held piece still reaches the
// page before the step after the one that drew the last batch. Any other
// event ends the wait: it leaves as it would alone, after the run's pieces. A
// piece after a pause of kRunGap or more leaves as it would alone too, and so
// does a run once kRunLimit of its events wait (a very fast stream goes as
// before, in small batches, rather than in few large ones).
class EventPacing {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kEventWindow{4};
    static constexpr std::chrono::milliseconds kRunGap{16};
    static constexpr std::chrono::milliseconds kRunWindow{25};
    static constexpr std::size_t kRunLimit = 4;

    // An event joined the waiting events at `now`; returns when they are due.
    // A later event never makes them due later than before it joined.
    Clock::time_point add(std::string_view name, Clock::time_point now);

    // The waiting events left at `now`.
    void sent(Clock::time_point now);

    bool waiting() const { return waiting_; }
    // When the waiting events are due (meaningful while waiting()).
    Clock::time_point due() const { return last_sent_ + (run_ ? kRunWindow : kEventWindow); }

private:
    Clock::time_point last_sent_{};
    Clock::time_point last_event_{};
    std::string last_name_;
    bool any_event_ = false;
    bool waiting_ = false;
    bool run_ = false;  // every waiting event continues a run
    std::size_t count_ = 0;  // events waiting
};

}  // namespace quorvel
