// The answer-stream reader: the same bytes fed whole, cut at every offset
// (sampled for long inputs) and byte by byte give the same pieces and the
// same error, and the answer is always the pieces joined. The one rule that
// depends on how the body is cut ("[DONE]" drops the rest of its chunk's
// lines) is left out of the comparison.
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "managed_api/event_stream.h"

using quorvel::managed_api::EventStreamReader;

namespace {

struct Outcome {
    std::vector<std::string> pieces;
    std::optional<std::string> error;
    bool operator==(const Outcome&) const = default;
};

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
