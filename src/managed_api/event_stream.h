#pragma once
// The reader of the chat answer's event stream. Bytes go in as the network
// delivers them; answer pieces come out as soon as the line that carries
// them is complete.
//
// Rules: the byte stream is decoded as UTF-8 (a character split over two
// chunks is decoded whole, invalid bytes become U+FFFD) and cut at line
// feeds; each complete line is trimmed of white space and handled only when
// it begins with "data: " followed by at least one character. "data: [DONE]"
// drops the rest of the complete lines of the same chunk. A data line whose
// JSON object has the key "error" ends the stream with "Server error: ...";
// one whose first choice's delta holds a string "content" yields that piece.
// Anything else is skipped. A last line without a line feed is never handled.
//
// Memory: the reader holds the incomplete last line and the answer so far;
// a line of any length is scanned once (linear time).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "managed_api/text_util.h"

namespace quorvel::managed_api {

class EventStreamReader {
public:
    using PieceSink = std::function<void(const std::string& piece)>;
    struct LineResult;
    // What a complete line means; `handle_line` unless a stream of another
    // dialect brings its own.
    using LineHandler = std::function<LineResult(std::string_view line)>;

    EventStreamReader() = default;
    explicit EventStreamReader(LineHandler handler) : handler_(std::move(handler)) {}

    // Feeds one chunk of the body. Calls `on_piece` for every piece, in
    // order. Returns the error text when a data line carried an "error"
    // object; the stream is over then.
    std::optional<std::string> feed(std::string_view bytes, const PieceSink& on_piece);

    // The answer so far: every piece joined in order.
    const std::string& answer() const { return answer_; }
    std::string take_answer() { return std::move(answer_); }
    // Bytes held for the incomplete last line.
    std::size_t buffered() const { return line_buffer_.size(); }
    std::size_t buffer_capacity() const { return line_buffer_.capacity(); }

    // What one complete line means.
    struct LineResult {
        enum Kind { Skip, Done, Piece, Error } kind = Skip;
        std::string text;  // the piece, or the error text
    };
    static LineResult handle_line(std::string_view line);

private:
    LineHandler handler_;
    Utf8StreamDecoder decoder_;
    std::string line_buffer_;
    std::string answer_;
};

// The error text of an answer that ended without any text.
inline constexpr const char* kEmptyAnswerError =
    "Server error: AI returned an empty response. Try again or check Account settings.";

}  // namespace quorvel::managed_api
