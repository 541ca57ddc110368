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

}  // namespace quorvel
