// The answer writer: any text, as a string, as a key and (when it reads as
// JSON) as a document, is written exactly as nlohmann's dump writes it.
#include <string>

#include "bridge/json_text.h"
#include "bridge/json_writer.h"
#include "fuzz_check.h"

namespace {

void same_as_dump(const quorvel::Json& value) {
    FUZZ_CHECK(quorvel::json_text_of(value) == value.dump(-1, ' ', false, quorvel::Json::error_handler_t::replace),
               "the writer differs from nlohmann's dump");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string text(quorvel::fuzz::as_text(data, size));
    same_as_dump(quorvel::Json::array({text, quorvel::Json{{text, size}}}));
    try {
        same_as_dump(quorvel::parse_json_text(text));
    } catch (const quorvel::Json::exception&) {
        // Not JSON: the string forms above cover it.
    }
    return 0;
}
