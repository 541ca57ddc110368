#pragma once
// The reader of a provider's chat event stream, on the core's event-stream
// reader (UTF-8 decoding across chunks, lines cut at line feeds, "[DONE]"
// dropping the rest of its chunk): a complete line, trimmed, counts only as
// "data: " followed by one JSON value; its first choice's delta "content"
// string is a piece, and the first non-null "usage" value is kept. Anything
// else in a payload, an "error" member included, is ignored; a last line
// without a line feed is never handled.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "managed_api/event_stream.h"

namespace quorvel::api {

class ProviderStreamReader {
public:
    ProviderStreamReader();

    void feed(std::string_view bytes, const managed_api::EventStreamReader::PieceSink& on_piece) {
        reader_.feed(bytes, on_piece);
    }
    std::string take_answer() { return reader_.take_answer(); }
    // The first non-null "usage" value of the stream.
    std::optional<nlohmann::json> usage() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    managed_api::EventStreamReader reader_;
};

}  // namespace quorvel::api
