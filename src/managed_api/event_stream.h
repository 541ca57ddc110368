#pragma once
// The reader of the chat answer's event stream. Bytes go in as the network
// delivers them; answer pieces come out as soon as the line that carries
// them is complete.
//
// Rules: the byte stream is decoded as UTF-8 (a character split over two
// chunks is decoded whole, invalid bytes become U+FFFD) and cut into lines
// at line feeds, carriage returns and CR LF pairs; each complete line is
// trimmed of white space and handled only when it begins with "data:"
// followed by a value (one space after the colon is not part of it), as the
// event-stream format has it. A "[DONE]" value drops the rest of the
// complete lines of the same chunk. A data line whose
// JSON object has the key "error" ends the stream with "Server error: ...";
// one whose first choice's delta holds a string "content" yields that piece.
// Anything else is skipped. A last line without a line feed is never handled.
//
// Some servers cut the text by UTF-16 units, so a character outside the
// Basic Multilingual Plane may arrive as a high surrogate escape ending one
// piece and a low surrogate escape starting the next: the two are joined
// into the character. A surrogate that stays alone becomes U+FFFD; the text
// around it is kept.
//
// Memory: the reader holds the incomplete last line and the answer so far;
// a line of any length is read in linear time, and a long piece is copied
// once out of the line (the first piece becomes the answer as it is). Lines
// that arrive whole in one chunk of valid UTF-8 are read where they lie.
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
    // dialect brings its own. The line is followed in memory by at least
    // `kLinePadding` readable bytes (for the JSON parser's read-ahead).
    using LineHandler = std::function<LineResult(std::string_view line)>;

    EventStreamReader() = default;
    explicit EventStreamReader(LineHandler handler) : handler_(std::move(handler)) {}

    // Feeds one chunk of the body. Calls `on_piece` for every piece, in
    // order. Returns the error text when a data line carried an "error"
    // object; the stream is over then.
    std::optional<std::string> feed(std::string_view bytes, const PieceSink& on_piece);

    // Ends the stream: a high surrogate still waiting for its partner becomes
    // a last piece, U+FFFD.
    void finish(const PieceSink& on_piece);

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
        // Piece only: lone surrogate escapes at the piece's edges, left out of
        // `text` (0: none).
        unsigned leading_low = 0;
        unsigned trailing_high = 0;
    };
    // `line` as a handler gets it: followed by `kLinePadding` readable bytes.
    static LineResult handle_line(std::string_view line);
    static constexpr std::size_t kLinePadding = 64;

private:
    // How far the lines of one chunk got.
    struct Outcome {
        bool stop = false;  // "[DONE]" or an error: the chunk's other lines are dropped
        std::optional<std::string> failure;
    };
    LineResult handle(std::string_view padded_line) const { return handler_ ? handler_(padded_line) : handle_line(padded_line); }
    // Handles a line copied out, to give it room after it.
    LineResult handle_padded(std::string_view line);
    // Handles the complete lines of `text` (it ends with a line end), which
    // may be read up to `readable_end`, until one stops the chunk.
    void read_lines(std::string_view text, const char* readable_end, Outcome& outcome, const PieceSink& on_piece);
    // Reads the lines of `text` (as read_lines does) with the default
    // handler from one structural index over them all, as far as there is
    // room for it; returns the lines left (all when the index fails).
    std::string_view read_indexed(std::string_view text, const char* readable_end, Outcome& outcome,
                                  const PieceSink& on_piece);
    // Acts on what a line meant.
    void take(LineResult&& r, Outcome& outcome, const PieceSink& on_piece);

    LineHandler handler_;
    // The piece's text with a surrogate pair that was split between the last
    // piece and this one joined.
    std::string join_surrogates(LineResult& r);

    Utf8StreamDecoder decoder_;
    unsigned pending_high_ = 0;  // a high surrogate that ended the last piece
    std::string line_buffer_;
    std::string padded_;  // a line copied out to have room after it
    std::string answer_;
};

// The error text of an answer that ended without any text.
inline constexpr const char* kEmptyAnswerError =
    "Server error: AI returned an empty response. Try again or check Account settings.";

}  // namespace quorvel::managed_api
