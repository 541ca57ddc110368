// Preparation records. The first byte picks the record; the rest is the
// service's answer body (responses) or the page's "request" argument text
// (requests). A record is refused or read; an answer that reads is refused
// once text follows it; a record read and written out is read back to the
// same text.
#include <string>

#include "bridge/json_text.h"
#include "fuzz_check.h"
#include "managed_api/prep_records.h"

using namespace quorvel;
using namespace quorvel::managed_api;

namespace {

template <class Read>
void response_round_trip(std::string_view body, Read read) {
    std::string written;
    try {
        written = to_ordered_json(read(body)).dump();
    } catch (const ResponseDecodeError&) {
        return;
    }
    try {
        read(std::string(body) + "x");
        FUZZ_CHECK(false, "text after the answer is read");
    } catch (const ResponseDecodeError&) {
    }
    try {
        FUZZ_CHECK(to_ordered_json(read(written)).dump() == written, "a written response reads back different");
    } catch (const ResponseDecodeError&) {
        FUZZ_CHECK(false, "a written response is refused");
    }
}

template <class Read>
void request_round_trip(std::string_view text, Read read) {
    Json argument;
    try {
        argument = parse_json_text(text);
    } catch (const Json::exception&) {
        return;
    }
    std::string written;
    try {
        written = write_request(read(argument));
    } catch (const ArgMismatch&) {
        return;
    }
    try {
        FUZZ_CHECK(write_request(read(parse_json_text(written))) == written, "a written request reads back different");
    } catch (const std::exception&) {
        FUZZ_CHECK(false, "a written request is refused");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text = fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 8) {
        case 0: response_round_trip(text, read_prep_chat_response); break;
        case 1: response_round_trip(text, read_prep_refine_response); break;
        case 2: response_round_trip(text, read_prep_fetch_jd_response); break;
        case 3: response_round_trip(text, read_prep_research_response); break;
        case 4: request_round_trip(text, read_prep_chat_request); break;
        case 5: request_round_trip(text, read_prep_refine_request); break;
        case 6: request_round_trip(text, read_prep_fetch_jd_request); break;
        case 7: request_round_trip(text, read_prep_research_request); break;
    }
    return 0;
}
