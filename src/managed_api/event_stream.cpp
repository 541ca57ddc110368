#include "managed_api/event_stream.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <simdjson.h>

#include "managed_api/chunk_fields.h"
#include "managed_api/json_scan.h"
#include "managed_api/structural_index.h"

namespace quorvel::managed_api {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

static_assert(EventStreamReader::kLinePadding >= kChunkPadding);

inline bool is_line_end(char c) { return c == '\n' || c == '\r'; }
inline bool is_ascii_graphic(char c) { return c > ' ' && c < 0x7F; }

// The first carriage return or line feed in [p, end), or `end`: one pass for
// both bytes, sixteen at a time where SSE2 is there (every x86-64).
const char* find_line_end(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
        if (hits != 0) return p + __builtin_ctz(static_cast<unsigned>(hits));
    }
#endif
    for (; p < end; ++p)
        if (is_line_end(*p)) return p;
    return end;
}

// The last carriage return or line feed in [begin, end), or null.
const char* last_line_end(const char* begin, const char* end) {
    const auto* lf = static_cast<const char*>(memrchr(begin, '\n', static_cast<std::size_t>(end - begin)));
    const char* after_lf = lf != nullptr ? lf + 1 : begin;
    const auto* cr = static_cast<const char*>(memrchr(after_lf, '\r', static_cast<std::size_t>(end - after_lf)));
    return cr != nullptr ? cr : lf;
}

// Calls `f` with each line of `text`, which ends with a line end, until it
// returns false. A line ends at a line feed, a carriage return, or a
// carriage return followed by a line feed (whose empty second "line" is
// skipped, as every empty line is).
template <class F>
void for_each_line(std::string_view text, F&& f) {
    const char* p = text.data();
    const char* const end = p + text.size();
    // Most streams end lines with LF or CR LF, where a line feed search finds
    // every end (trimming drops the CR). Only a CR that no LF follows needs
    // the search for both.
    bool lone_cr = false;
    for (const char* cr = p; (cr = static_cast<const char*>(std::memchr(cr, '\r', static_cast<std::size_t>(end - cr)))) != nullptr; ++cr) {
        if (cr + 1 == end || cr[1] != '\n') {
            lone_cr = true;
            break;
        }
    }
    while (p < end) {
        const char* eol = lone_cr ? find_line_end(p, end)
                                  : static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!f(std::string_view(p, static_cast<std::size_t>(eol - p)))) return;
        p = eol + 1;
    }
}

}  // namespace

namespace {

// Where a complete line's data value is a JSON object, its text; a line
// that is "[DONE]" sets `done`.
std::optional<std::string_view> object_value(std::string_view raw, bool& done) {
    // A line that begins and ends with ASCII other than white space, as data
    // lines do, has nothing to trim.
    std::string_view line = raw;
    if (line.empty() || !is_ascii_graphic(line.front()) || !is_ascii_graphic(line.back())) line = trim_unicode(raw);
    // The field name, a colon and at most one space, which is not part of the value.
    constexpr std::string_view kField = "data:";
    if (line.substr(0, kField.size()) != kField) return std::nullopt;
    std::string_view value = line.substr(kField.size());
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (value == "[DONE]") {
        done = true;
        return std::nullopt;
    }
    std::string_view payload = json_scan::skip_ws(value);
    // Not an object: neither an error nor a piece.
    if (payload.empty() || payload.front() != '{') return std::nullopt;
    return payload;
}

// What a data line's object means, from its members.
EventStreamReader::LineResult result_of(const ChunkFields& fields) {
    using LineResult = EventStreamReader::LineResult;
    // One result object for every way out, built in place.
    LineResult r;
    if (fields.has_error) {
        r.kind = LineResult::Error;
        r.text = "Server error: ";
        if (fields.error.front() == '"') json_scan::decode_string(fields.error, r.text);
        else r.text += json_scan::compact_value(value_text(fields.error));
        return r;
    }
    if (!fields.has_choices || fields.content.empty()) return r;
    json_scan::StringEdges edges;
    if (!json_scan::decode_string(fields.content, r.text, &edges)) {
        r.text.clear();
        return r;
    }
    r.kind = LineResult::Piece;
    r.leading_low = edges.leading_low;
    r.trailing_high = edges.trailing_high;
    return r;
}

}  // namespace

EventStreamReader::LineResult EventStreamReader::handle_line(std::string_view raw) {
    bool done = false;
    const std::optional<std::string_view> object = object_value(raw, done);
    if (done) return {LineResult::Done, {}};
    // One checking pass over the whole object finds the keys that matter; a
    // line that is not exactly one JSON object is skipped.
    ChunkFields fields;
    if (!object || !read_chunk_fields(*object, fields)) return {};
    return result_of(fields);
}

std::optional<std::string> EventStreamReader::feed(std::string_view bytes, const PieceSink& on_piece) {
    // The complete lines of the chunk end at its last line end; the rest is
    // held for the next chunk.
    const char* const last = last_line_end(bytes.data(), bytes.data() + bytes.size());
    if (last == nullptr) {
        decoder_.decode(bytes, line_buffer_);
        return std::nullopt;
    }
    std::string_view complete = bytes.substr(0, static_cast<std::size_t>(last + 1 - bytes.data()));
    const std::string_view tail = bytes.substr(complete.size());
    Outcome outcome;
    // The held text ends with the chunk's first line.
    if (!line_buffer_.empty() || decoder_.has_partial()) {
        const char* const first = find_line_end(complete.data(), complete.data() + complete.size());
        const std::size_t through = static_cast<std::size_t>(first + 1 - complete.data());
        decoder_.decode(complete.substr(0, through), line_buffer_);
        complete.remove_prefix(through);
        // The line is followed by its line end and then by room it was given.
        if (line_buffer_.capacity() < line_buffer_.size() + kLinePadding) line_buffer_.reserve(line_buffer_.size() + kLinePadding);
        take(handle(std::string_view(line_buffer_).substr(0, line_buffer_.size() - 1)), outcome, on_piece);
        line_buffer_.clear();
    }
    // The stream's own lines, as nearly all are, are read where they lie,
    // found by one index over many lines.
    if (!outcome.stop && !complete.empty() && !handler_)
        complete = read_indexed(complete, bytes.data() + bytes.size(), outcome, on_piece);
    if (!outcome.stop && !complete.empty()) {
        if (simdjson::validate_utf8(complete.data(), complete.size())) {
            // Valid text is read where it lies too.
            read_lines(complete, bytes.data() + bytes.size(), outcome, on_piece);
        } else {
            std::string decoded;
            decoded.reserve(complete.size() + kLinePadding);
            decoder_.decode(complete, decoded);
            read_lines(decoded, decoded.data() + decoded.capacity(), outcome, on_piece);
        }
    }
    line_buffer_.clear();
    decoder_.decode(tail, line_buffer_);
    // Give back the room of a very long line once it is done with.
    if (line_buffer_.capacity() > (1u << 20) && line_buffer_.size() < line_buffer_.capacity() / 4)
        line_buffer_.shrink_to_fit();
    return std::move(outcome.failure);
}

void EventStreamReader::read_lines(std::string_view text, const char* readable_end, Outcome& outcome,
                                   const PieceSink& on_piece) {
    for_each_line(text, [&](std::string_view line) {
        // A line near the end of the readable text is copied out to have
        // room after it.
        if (static_cast<std::size_t>(readable_end - (line.data() + line.size())) >= kLinePadding)
            take(handle(line), outcome, on_piece);
        else
            take(handle_padded(line), outcome, on_piece);
        return !outcome.stop;
    });
}

std::string_view EventStreamReader::read_indexed(std::string_view text, const char* readable_end, Outcome& outcome,
                                                 const PieceSink& on_piece) {
    // The lines with room after them for the index's read-ahead.
    const char* const begin = text.data();
    const char* end = begin + text.size();
    if (static_cast<std::size_t>(readable_end - end) < kLinePadding) {
        if (static_cast<std::size_t>(readable_end - begin) <= kLinePadding) return text;
        const char* last = last_line_end(begin, readable_end - kLinePadding);
        if (last == nullptr) return text;
        end = last + 1;
    }
    // The index fails for text that is not valid UTF-8 or has a string cut
    // by a line end (a line end in a string is a raw control character):
    // then each line is read on its own.
    StructuralIndex index;
    if (!index.build(std::string_view(begin, static_cast<std::size_t>(end - begin)))) return text;
    std::uint32_t* const positions = index.positions();
    const std::size_t count = index.count();
    std::size_t k = 0;  // the first position not before the current line
    for_each_line(std::string_view(begin, static_cast<std::size_t>(end - begin)), [&](std::string_view line) {
        bool done = false;
        const std::optional<std::string_view> object = object_value(line, done);
        if (done) {
            outcome.stop = true;
            return false;
        }
        if (!object) return true;
        const auto first = static_cast<std::uint32_t>(object->data() - begin);
        const auto last = static_cast<std::uint32_t>(first + object->size());
        while (k < count && positions[k] < first) ++k;
        const std::size_t from = k;
        // Sorted: eight at a time where the eighth is still inside.
        while (count - k >= 8 && positions[k + 7] < last) k += 8;
        while (k < count && positions[k] < last) ++k;
        ChunkFields fields;
        if (read_chunk_fields(begin, *object, positions + from, k - from, fields))
            take(result_of(fields), outcome, on_piece);
        return !outcome.stop;
    });
    return text.substr(static_cast<std::size_t>(end - begin));
}

EventStreamReader::LineResult EventStreamReader::handle_padded(std::string_view line) {
    padded_.reserve(line.size() + kLinePadding);
    padded_.assign(line);
    LineResult r = handle(padded_);
    if (padded_.capacity() > (1u << 20)) std::string().swap(padded_);
    return r;
}

void EventStreamReader::take(LineResult&& r, Outcome& outcome, const PieceSink& on_piece) {
    switch (r.kind) {
        case LineResult::Skip: return;
        // "[DONE]" drops the rest of the chunk's complete lines.
        case LineResult::Done: outcome.stop = true; return;
        case LineResult::Error:
            outcome.failure = std::move(r.text);
            outcome.stop = true;
            return;
        case LineResult::Piece: break;
    }
    // Nearly every piece has no surrogate half at its edges and is taken as
    // it is.
    const bool plain = pending_high_ == 0 && r.leading_low == 0 && r.trailing_high == 0;
    std::string joined;
    if (!plain) joined = join_surrogates(r);
    std::string& piece = plain ? r.text : joined;
    if (answer_.empty()) {
        // The first piece becomes the answer as it is, not a copy.
        answer_ = std::move(piece);
        if (on_piece) on_piece(answer_);
    } else {
        answer_ += piece;
        if (on_piece) on_piece(piece);
    }
}

std::string EventStreamReader::join_surrogates(LineResult& r) {
    if (pending_high_ == 0 && r.leading_low == 0 && r.trailing_high == 0) return std::move(r.text);
    // An empty piece between the two halves leaves the first one waiting.
    if (r.text.empty() && r.leading_low == 0 && r.trailing_high == 0) return {};
    std::string piece;
    if (pending_high_ != 0 && r.leading_low != 0) {
        json_scan::append_utf8(0x10000 + ((pending_high_ - 0xD800) << 10) + (r.leading_low - 0xDC00), piece);
    } else {
        if (pending_high_ != 0) piece += kReplacement;
        if (r.leading_low != 0) piece += kReplacement;
    }
    piece += r.text;
    pending_high_ = r.trailing_high;
    return piece;
}

void EventStreamReader::finish(const PieceSink& on_piece) {
    if (pending_high_ == 0) return;
    pending_high_ = 0;
    const std::string piece = kReplacement;
    answer_ += piece;
    if (on_piece) on_piece(piece);
}

}  // namespace quorvel::managed_api
