#include "api/body_text.h"

#include <cctype>

#include "managed_api/text_util.h"

namespace quorvel::api {

namespace {

enum class Charset { Utf8, Utf16Le, Utf16Be, Windows1252 };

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

Charset charset_of(const std::optional<std::string>& content_type) {
    if (!content_type) return Charset::Utf8;
    auto label = charset_label(*content_type);
    if (!label) return Charset::Utf8;
    if (*label == "utf-16le" || *label == "utf-16") return Charset::Utf16Le;
    if (*label == "utf-16be") return Charset::Utf16Be;
    for (const char* l : {"windows-1252", "cp1252", "x-cp1252", "iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "l1",
                          "us-ascii", "ascii", "cp819", "ibm819"}) {
        if (*label == l) return Charset::Windows1252;
    }
    return Charset::Utf8;
}

void append_utf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

constexpr char32_t kReplacement = 0xFFFD;

std::string decode_utf16(std::string_view bytes, bool little_endian) {
    std::string out;
    out.reserve(bytes.size());
    auto unit = [&](std::size_t i) -> char32_t {
        auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return little_endian ? static_cast<char32_t>(a | (b << 8)) : static_cast<char32_t>((a << 8) | b);
    };
    std::size_t i = 0;
    while (i + 1 < bytes.size()) {
        char32_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < bytes.size()) {
                char32_t low = unit(i);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    i += 2;
                    append_utf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), out);
                    continue;
                }
            }
            append_utf8(kReplacement, out);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            append_utf8(kReplacement, out);
        } else {
            append_utf8(u, out);
        }
    }
    if (i < bytes.size()) append_utf8(kReplacement, out);  // an odd last byte
    return out;
}

std::string decode_windows1252(std::string_view bytes) {
    // 0x80..0x9F; 0 where the code page leaves the byte to the C1 control.
    static constexpr char16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                           0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        char32_t cp = c;
        if (c >= 0x80 && c <= 0x9F && kHigh[c - 0x80] != 0) cp = kHigh[c - 0x80];
        append_utf8(cp, out);
    }
    return out;
}

}  // namespace

std::string body_text(std::string_view bytes, const std::optional<std::string>& content_type) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return managed_api::to_utf8_lossy(bytes.substr(3));
    if (bytes.substr(0, 2) == "\xFF\xFE") return decode_utf16(bytes.substr(2), true);
    if (bytes.substr(0, 2) == "\xFE\xFF") return decode_utf16(bytes.substr(2), false);
    switch (charset_of(content_type)) {
        case Charset::Utf16Le: return decode_utf16(bytes, true);
        case Charset::Utf16Be: return decode_utf16(bytes, false);
        case Charset::Windows1252: return decode_windows1252(bytes);
        case Charset::Utf8: break;
    }
    return managed_api::to_utf8_lossy(bytes);
}

}  // namespace quorvel::api
