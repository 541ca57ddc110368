/*
 * Turns response bytes into UTF-8 text. The content type's label is mapped to a converter name, a
 * byte-order mark may then override it, and iconv converts. With no encoding left, or one that
 * iconv cannot open, the bytes go through to_utf8_lossy instead, so an unknown label is not an
 * error.
 */
#include "api/body_text.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "managed_api/text_util.h"

namespace quorvel::api {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Walks the parameters after the first ';' and returns the first one named charset, in lower case
// and without its quotes: text/html; Charset="UTF-8" gives utf-8.
std::optional<std::string> charset_label(std::string_view content_type) {
    std::size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        std::size_t next = content_type.find(';', pos + 1);
        std::string_view param =
            trim_ascii(content_type.substr(pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1));
        std::size_t eq = param.find('=');
        if (eq != std::string_view::npos && lower(trim_ascii(param.substr(0, eq))) == "charset") {
            std::string_view value = trim_ascii(param.substr(eq + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            return lower(value);
        }
        pos = next;
    }
    return std::nullopt;
}

// The converter's name for a charset label; none for UTF-8. As in browsers,
// the Latin-1 and ASCII labels mean windows-1252 and "utf-16" means LE.
std::optional<std::string> encoding_of(const std::optional<std::string>& content_type) {
    if (!content_type) return std::nullopt;
    auto label = charset_label(*content_type);
    if (!label || *label == "utf-8" || *label == "utf8") return std::nullopt;
    if (*label == "utf-16") return "UTF-16LE";
    for (const char* l : {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "l1", "us-ascii", "ascii", "cp819", "ibm819"})
        if (*label == l) return "WINDOWS-1252";
    // Passed on unchecked; iconv_open in convert decides whether the name is known.
    return *label;
}

// `bytes` in `encoding` as UTF-8, each undecodable unit as U+FFFD; none
// when the encoding is not known here.
std::optional<std::string> convert(std::string_view bytes, const std::string& encoding) {
    iconv_t cd = iconv_open("UTF-8", encoding.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // How many bytes to skip after a failure. UTF-16 needs two, or every later unit would be read
    // one byte out of step.
    const std::size_t unit = lower(encoding).rfind("utf-16", 0) == 0 ? 2 : 1;
    std::string out;
    char buffer[4096];
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
        char* o = buffer;
        std::size_t o_left = sizeof buffer;
        std::size_t rc = iconv(cd, &in, &in_left, &o, &o_left);
        // Appended before the result is checked, because iconv may have converted valid text ahead
        // of the unit it stopped at.
        out.append(buffer, static_cast<std::size_t>(o - buffer));
        // E2BIG only means the buffer is full. iconv has already moved in and in_left forward, so
        // the next round resumes there with an empty buffer.
        if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        out += "\xEF\xBF\xBD";  // EILSEQ, or EINVAL at the end: a unit that does not decode
        // A lone last byte of UTF-16 leaves in_left at 1; the minimum keeps the subtraction from
        // wrapping around.
        std::size_t skip = std::min(unit, in_left);
        in += skip;
        in_left -= skip;
        // Puts the converter back in its initial state, so that the bad unit does not affect what
        // follows.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::string body_text(std::string_view bytes, const std::optional<std::string>& content_type) {
    std::optional<std::string> encoding = encoding_of(content_type);
    // A byte-order mark decides over the label.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        bytes.remove_prefix(3);
        encoding.reset();
    } else if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF") {
        // The bytes FF FE 41 00 select UTF-16LE and, with the mark removed, give "A".
        encoding = bytes[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE";
        bytes.remove_prefix(2);
    }
    if (encoding) {
        if (auto text = convert(bytes, *encoding)) return *text;
    }
    return managed_api::to_utf8_lossy(bytes);
}

}  // namespace quorvel::api
