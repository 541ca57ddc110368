/*
 * Builds the batch's text while events arrive, so taking it only closes the bracket, and works out
 * when waiting events are due from the last send and the run state.
 */
#include "bridge/event_batch.h"

#include <utility>

#include "bridge/json_writer.h"

namespace quorvel {

void EventBatch::add(const std::string& name, const Json& payload) {
    text_.push_back(count_ == 0 ? '[' : ',');
    append_json_string(text_, name);
    text_.push_back(',');
    append_json_text(text_, payload);
    ++count_;
}

std::string EventBatch::take() {
    if (count_ == 0) return "[]";
    text_.push_back(']');
    std::string out = std::move(text_);
    text_.clear();
    count_ = 0;
    return out;
}

EventPacing::Clock::time_point EventPacing::add(std::string_view name, Clock::time_point now) {
    const bool continues = any_event_ && name == last_name_ && now - last_event_ < kRunGap;
    count_ = waiting_ ? count_ + 1 : 1;
    // Once false, run_ stays false until sent(): a fourth waiting event moves the due time from 25
    // ms to 4 ms after the last send.
    run_ = (waiting_ ? run_ && continues : continues) && count_ < kRunLimit;
    waiting_ = true;
    any_event_ = true;
    last_event_ = now;
    if (!continues) last_name_.assign(name);
    return due();
}

void EventPacing::sent(Clock::time_point now) {
    last_sent_ = now;
    waiting_ = false;
    run_ = false;
    count_ = 0;
}

}  // namespace quorvel
