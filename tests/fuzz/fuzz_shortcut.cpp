// Shortcut texts: refused with the parser's error or read as one hotkey, the
// same whatever the letter case (ASCII letters).
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "shortcuts/shortcut_parser.h"

using namespace quorvel;

namespace {

std::optional<platform::Hotkey> read(const std::string& text) {
    try {
        return shortcuts::parse_shortcut(text);
    } catch (const shortcuts::ShortcutParseError&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string text(fuzz::as_text(data, size));
    const auto hotkey = read(text);
    std::string upper = text, lower = text;
    for (auto& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    for (auto& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    FUZZ_CHECK(read(upper) == hotkey, "upper case reads differently");
    FUZZ_CHECK(read(lower) == hotkey, "lower case reads differently");
    return 0;
}
