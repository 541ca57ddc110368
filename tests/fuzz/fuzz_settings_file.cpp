// The secure settings file: a text is either refused or read; what is read
// is written back and read again unchanged; text after a file that reads is
// refused unless it is white space; and the same file cut at any offset (as
// after a crash mid-write) is refused or read whole, never read as a
// different record.
#include <string>

#include "fuzz_check.h"
#include "secure_settings/secure_storage.h"

using namespace quorvel::secure_settings;

namespace {

std::optional<SecureStorage> read(const std::string& text) {
    try {
        return parse_storage(text);
    } catch (const StorageParseError&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string text(quorvel::fuzz::as_text(data, size));
    const auto whole = read(text);
    if (!whole) return 0;
    const auto again = read(serialize_storage(*whole));
    FUZZ_CHECK(again && again->selected_quorvel_model == whole->selected_quorvel_model, "the written record reads back different");
    FUZZ_CHECK(!read(text + "x"), "text after the record is read");
    FUZZ_CHECK(read(text + " \n"), "white space after the record is refused");
    const std::size_t step = size <= 512 ? 1 : size / 101 + 1;
    for (std::size_t cut = 0; cut < size; cut += step) {
        const auto part = read(text.substr(0, cut));
        FUZZ_CHECK(!part || part->selected_quorvel_model == whole->selected_quorvel_model,
                   "a cut file reads as another record");
    }
    return 0;
}
