#pragma once
// Events on their way to the pages, gathered into one JSON text so that a run
// of events close together crosses to a page as one message and is read there
// once: a flat array of name and payload, [name, payload, name, payload, ...],
// in the order the events were added. Each payload is written once, as JSON
// inside the batch, never as a string holding JSON.
#include <cstddef>
#include <string>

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

}  // namespace quorvel
