#include "managed_api/event_stream.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "managed_api/json_scan.h"
#include "managed_api/chunk_fields.h"
#include "managed_api/json_walk.h"

namespace quorvel::managed_api {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

static_assert(EventStreamReader::kLinePadding >= json_walk::kPadding);

inline bool is_line_end(char c) { return c == '\n' || c == '\r'; }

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

}  // namespace

EventStreamReader::LineResult EventStreamReader::handle_line(std::string_view raw) {
    std::string_view line = trim_unicode(raw);
    // The field name, a colon and at most one space, which is not part of the value.
    constexpr std::string_view kField = "data:";
    if (line.substr(0, kField.size()) != kField) return {};
    std::string_view value = line.substr(kField.size());
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (value.empty()) return {};
    if (value == "[DONE]") return {LineResult::Done, {}};
    std::string_view payload = json_scan::skip_ws(value);
    if (payload.empty() || payload.front() != '{') {
        return {};  // not an object: neither an error nor a piece
    }
    // One checking walk over the whole object finds the keys that matter;
    // a line that is not exactly one JSON object is skipped.
    ChunkFields fields;
    if (!read_chunk_fields(payload, fields)) return {};
    if (fields.has_error) {
        std::string text = "Server error: ";
        if (fields.error.front() == '"') json_scan::decode_string(fields.error, text);
        else text += json_scan::compact_value(value_text(fields.error));
        return {LineResult::Error, std::move(text)};
    }
    if (!fields.has_choices || fields.content.empty()) return {};
    LineResult r{LineResult::Piece, {}};
    json_scan::StringEdges edges;
    if (!json_scan::decode_string(fields.content, r.text, &edges)) return {};
    r.leading_low = edges.leading_low;
    r.trailing_high = edges.trailing_high;
    return r;
}

std::optional<std::string> EventStreamReader::feed(std::string_view bytes, const PieceSink& on_piece) {
    const std::size_t old_size = line_buffer_.size();
    decoder_.decode(bytes, line_buffer_);
    const std::size_t new_size = line_buffer_.size();
    if (new_size == old_size) return std::nullopt;
    // Every line handed on is followed by readable room for the JSON
    // parser's read-ahead.
    if (line_buffer_.capacity() < new_size + kLinePadding)
        line_buffer_.reserve(std::max(new_size + kLinePadding, 2 * line_buffer_.capacity()));

    // A line ends at a line feed, a carriage return, or a carriage return
    // followed by a line feed (whose empty second "line" is skipped). Only
    // the new text can hold a line end: the held part has none.
    const char* base = line_buffer_.data();
    const char* fresh = base + old_size;
    const auto* last_lf = static_cast<const char*>(memrchr(fresh, '\n', new_size - old_size));
    const char* tail = last_lf != nullptr ? last_lf + 1 : fresh;
    const auto* last_cr = static_cast<const char*>(memrchr(tail, '\r', static_cast<std::size_t>(base + new_size - tail)));
    const char* last = last_cr != nullptr ? last_cr : last_lf;
    if (last == nullptr) return std::nullopt;
    const char* const complete_end = last + 1;
    const std::size_t complete = static_cast<std::size_t>(complete_end - base);
    // Most streams end lines with LF or CR LF, where a line feed search finds
    // every end (trimming drops the CR). Only a CR that no LF follows needs
    // the search for both.
    bool lone_cr = false;
    for (const char* cr = fresh; (cr = static_cast<const char*>(std::memchr(cr, '\r', static_cast<std::size_t>(complete_end - cr)))) != nullptr; ++cr) {
        if (cr + 1 == complete_end || cr[1] != '\n') {
            lone_cr = true;
            break;
        }
    }

    std::optional<std::string> failure;
    std::size_t pos = 0;
    while (pos < complete) {
        const char* start = base + pos;
        const char* eol = lone_cr ? find_line_end(start, complete_end)
                                  : static_cast<const char*>(std::memchr(start, '\n', complete - pos));
        const std::size_t end = static_cast<std::size_t>(eol - base);
        const std::string_view line(start, end - pos);
        LineResult r = handler_ ? handler_(line) : handle_line(line);
        pos = end + 1;
        if (r.kind == LineResult::Done) break;
        if (r.kind == LineResult::Error) {
            failure = std::move(r.text);
            break;
        }
        if (r.kind == LineResult::Piece) {
            std::string piece = join_surrogates(r);
            if (answer_.empty()) {
                // The first piece becomes the answer as it is, not a copy.
                answer_ = std::move(piece);
                if (on_piece) on_piece(answer_);
            } else {
                answer_ += piece;
                if (on_piece) on_piece(piece);
            }
        }
    }
    line_buffer_.erase(0, complete);
    // Give back the room of a very long line once it is done with.
    if (line_buffer_.capacity() > (1u << 20) && line_buffer_.size() < line_buffer_.capacity() / 4)
        line_buffer_.shrink_to_fit();
    return failure;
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
