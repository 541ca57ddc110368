// The ".env" reader: any text gives pairs whose keys are valid names.
#include <cctype>
#include <string>

#include "app/dotenv.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string text(quorvel::fuzz::as_text(data, size));
    for (const auto& [key, value] : quorvel::parse_dotenv(text)) {
        FUZZ_CHECK(!key.empty(), "an empty key");
        for (char c : key)
            FUZZ_CHECK(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.', "a key with another character");
    }
    // Reading the same text twice gives the same pairs.
    FUZZ_CHECK(quorvel::parse_dotenv(text) == quorvel::parse_dotenv(text), "the reader is not deterministic");
    return 0;
}
