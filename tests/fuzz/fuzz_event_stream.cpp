// The answer-stream reader: the same bytes fed whole, cut at every offset
// (sampled for long inputs) and byte by byte give the same pieces and the
// same error, and the answer is always the pieces joined. The one rule that
// depends on how the body is cut ("[DONE]" drops the rest of its chunk's
// lines) is left out of the comparison. Each line (and the whole input as
// one line) is also read as the reference reader of the core's own JSON
// scanner reads it.
#include <optional>
#include <string>
#include <vector>

#include "event_line_reference.h"
#include "fuzz_check.h"
#include "managed_api/event_stream.h"
#include "managed_api/text_util.h"

using quorvel::managed_api::EventStreamReader;

namespace {

struct Outcome {
    std::vector<std::string> pieces;
    std::optional<std::string> error;
    bool operator==(const Outcome&) const = default;
};

// `line` is valid UTF-8, as the reader decodes the body before it cuts lines.
void check_line(std::string_view line) {
    // The reader's own buffer leaves room after every line; so does this copy.
    std::string padded(line);
    padded.reserve(line.size() + EventStreamReader::kLinePadding);
    padded.append(EventStreamReader::kLinePadding, 'x');
    const auto got = EventStreamReader::handle_line(std::string_view(padded).substr(0, line.size()));
    const auto want = quorvel::fuzz::reference_line(line);
    FUZZ_CHECK(got.kind == want.kind, "the line is read as another kind than the reference reads it");
    FUZZ_CHECK(got.text == want.text, "the line's text differs from the reference");
    FUZZ_CHECK(got.leading_low == want.leading_low && got.trailing_high == want.trailing_high,
               "the line's surrogate edges differ from the reference");
}

Outcome run(std::string_view input, const std::vector<std::size_t>& cuts) {
    EventStreamReader reader;
    Outcome out;
    auto sink = [&](const std::string& p) { out.pieces.push_back(p); };
    std::size_t start = 0;
    auto feed = [&](std::size_t end) {
        if (out.error) return;
        out.error = reader.feed(input.substr(start, end - start), sink);
        start = end;
    };
    for (std::size_t cut : cuts) feed(cut);
    feed(input.size());
    if (!out.error) reader.finish(sink);
    std::string joined;
    for (const auto& p : out.pieces) joined += p;
    FUZZ_CHECK(joined == reader.answer(), "the answer is not the pieces joined");
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view input = quorvel::fuzz::as_text(data, size);
    const std::string text = quorvel::managed_api::to_utf8_lossy(input);
    check_line(text);
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        if (end > start) check_line(std::string_view(text).substr(start, end - start));
        start = end + 1;
    }
    const Outcome whole = run(input, {});
    if (input.find("[DONE]") != std::string_view::npos) return 0;

    const std::size_t step = size <= 256 ? 1 : size / 97 + 1;
    for (std::size_t cut = 1; cut < size; cut += step)
        FUZZ_CHECK(run(input, {cut}) == whole, "cutting the body once changed the outcome");
    std::vector<std::size_t> every_byte;
    for (std::size_t i = 1; i < size; ++i) every_byte.push_back(i);
    FUZZ_CHECK(run(input, every_byte) == whole, "feeding byte by byte changed the outcome");
    return 0;
}
