/*
 * Turns a request path into the bytes and MIME type of an embedded front-end file, and builds the
 * content security policy for the pages. serve_asset() decodes the path, derives candidate keys
 * with asset_key() and asks the table for them in order; the first hit is typed by asset_mime(),
 * which looks at the bytes before the extension. The table is filled in its constructor and
 * lookups change nothing in it, so one instance from app_assets() can serve every caller. The two
 * policy functions work on plain text and do not touch the table.
 */
#include "shell/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace quorvel::shell {

// The index maps to positions in entries_, and its keys view the same characters as the entries'
// keys, so that storage has to outlive the table. On a duplicate key emplace() keeps the first
// entry; the later one still counts in size() but get() cannot reach it.
AssetTable::AssetTable(std::vector<AssetEntry> entries) : entries_(std::move(entries)) {
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].key, i);
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    const AssetEntry& e = entries_[it->second];
    if (!e.compressed) return std::string(reinterpret_cast<const char*>(e.data), e.size);
    std::string out(e.raw_size, '\0');
    // In and out parameter: the buffer's capacity going in, the number of bytes written coming
    // out. A stream that decodes without error but to fewer bytes than raw_size is therefore
    // caught below as well.
    std::size_t decoded = e.raw_size;
    auto rc = BrotliDecoderDecompress(e.size, e.data, &decoded, reinterpret_cast<uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != e.raw_size)
        throw std::runtime_error("corrupt embedded asset " + std::string(key));
    return out;
}

const AssetTable& app_assets() {
    static const AssetTable table(embedded_assets());
    return table;
}

std::string percent_decode(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Two characters have to follow the percent sign: "%41" passes with i = 0 and size 3 and
        // becomes "A", while "%4" and "%zz" are copied as they stand.
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Keeps a stack of parts, where ".." pops the last one and is ignored on an empty stack.
// "a/../../b" pushes a, pops it, ignores the second ".." and pushes b, giving "/b". The loop runs
// one step past the end to close the last part.
std::string asset_key(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            std::string_view part = path.substr(start, i - start);
            if (part == "..") {
                if (!parts.empty()) parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            start = i + 1;
        }
    }
    std::string key;
    for (auto p : parts) {
        key += '/';
        key += p;
    }
    return key.empty() ? "/" : key;
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
    if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
    // Decoded before asset_key() splits the path, so "%2e%2e" counts as ".." and "%2F" as a
    // separator, not as part of a name.
    std::string path = percent_decode(request_path);
    if (path.empty()) path = "index.html";
    else if (path.front() == '/') path.erase(0, 1);

    // For "/settings/" the path is "settings" by now, and the keys tried are "/settings",
    // "/settings.html", "/settings/index.html" and "/index.html".
    const std::string candidates[] = {asset_key(path), asset_key(path + ".html"), asset_key(path + "/index.html"),
                                      "/index.html"};
    for (const auto& key : candidates) {
        if (auto bytes = table.get(key)) {
            ServedAsset out;
            out.key = key;
            // Typed by the requested path, not by the key found, and before the next line moves
            // the bytes away.
            out.mime = asset_mime(path, *bytes);
            out.bytes = std::move(*bytes);
            return out;
        }
    }
    return std::nullopt;
}

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool starts_with_icase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

std::optional<std::string> sniff(std::string_view b) {
    using namespace std::string_view_literals;
    if (starts_with(b, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
    if (starts_with(b, "\xff\xd8\xff"sv)) return "image/jpeg";
    if (starts_with(b, "GIF87a"sv) || starts_with(b, "GIF89a"sv)) return "image/gif";
    if (b.size() >= 12 && starts_with(b, "RIFF"sv) && b.substr(8, 4) == "WEBP"sv) return "image/webp";
    if (b.size() >= 12 && starts_with(b, "RIFF"sv) && b.substr(8, 4) == "WAVE"sv) return "audio/wav";
    if (starts_with(b, "BM"sv) && b.size() > 14) return "image/bmp";
    if (starts_with(b, "wOFF"sv) || starts_with(b, "wOF2"sv)) return "application/font-woff";
    // The sv suffix keeps the length of the literal. As a plain C string this one would end at its
    // first NUL and match every input.
    if (starts_with(b, "\x00\x01\x00\x00\x00"sv) || starts_with(b, "OTTO"sv)) return "application/font-sfnt";
    // Split in two literals because "\x00a" would be read as one hex escape that swallows the "a".
    if (starts_with(b, "\x00" "asm"sv)) return "application/wasm";
    if (starts_with(b, "%PDF-"sv)) return "application/pdf";
    if (starts_with(b, "OggS"sv)) return "audio/ogg";
    if (starts_with(b, "\x1a\x45\xdf\xa3"sv)) return "video/webm";
    if (starts_with(b, "ID3"sv)) return "audio/mpeg";
    if (b.size() >= 12 && b.substr(4, 4) == "ftyp"sv) return "video/mp4";
    if (starts_with(b, "PK\x03\x04"sv)) return "application/zip";
    if (starts_with(b, "\x1f\x8b"sv)) return "application/gzip";
    // An HTML document, possibly after white space or a byte-order mark.
    std::string_view t = b;
    if (starts_with(t, "\xef\xbb\xbf"sv)) t.remove_prefix(3);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    for (auto tag : {"<!doctype html"sv, "<html"sv, "<head"sv, "<body"sv})
        if (starts_with_icase(t, tag)) return "text/html";
    return std::nullopt;
}

}  // namespace

std::string asset_mime(std::string_view path, std::string_view bytes) {
    auto ends_with = [&](std::string_view s) {
        return path.size() >= s.size() && path.substr(path.size() - s.size()) == s;
    };
    // An ".svg" path skips the sniffing, so its type comes from the table below whatever its first
    // bytes are.
    if (!ends_with(".svg")) {
        if (auto m = sniff(bytes); m && *m != "text/plain") return *m;
    }
    auto dot = path.rfind('.');
    // Without a dot the whole path is compared, so "settings" finds no pair and ends as text/html.
    std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
    struct Pair {
        std::string_view ext, mime;
    };
    static const Pair table[] = {
        {"css", "text/css"},        {"less", "text/css"},          {"sass", "text/css"},
        {"styl", "text/css"},       {"csv", "text/csv"},           {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"}, {"js", "text/javascript"}, {"mjs", "text/javascript"},
        {"json", "application/json"}, {"jsonld", "application/ld+json"}, {"mp4", "video/mp4"},
        {"rtf", "application/rtf"}, {"svg", "image/svg+xml"},      {"txt", "text/plain"},
        {"bin", "application/octet-stream"},
    };
    for (const auto& p : table)
        if (p.ext == ext) return std::string(p.mime);
    return "text/html";
}

std::string content_security_policy(std::string_view scheme) {
    std::string self = "'self' " + std::string(scheme) + ":";
    return "default-src " + self + "; script-src " + self + " 'wasm-unsafe-eval'; style-src " + self +
           " 'unsafe-inline'; img-src " + self + " data: blob:; media-src " + self + " data: blob:; font-src " + self +
           " data:; connect-src " + self + " data: blob:; worker-src " + self + " blob:; object-src 'none'; base-uri 'self'";
}

std::string with_content_security_policy(std::string html, std::string_view policy) {
    std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(policy) + "\">";
    // Lower-cased copy for searching only. It has the same length as html, so a position found in
    // it is valid there too.
    std::string lower(html.size(), '\0');
    std::transform(html.begin(), html.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto head = lower.find("<head");
    if (head != std::string::npos) {
        auto close = lower.find('>', head);
        if (close != std::string::npos) {
            // In "<html><head><title>" the tag starts at 6 and closes at 11, so the policy goes in
            // at 12, ahead of whatever the head loads.
            html.insert(close + 1, meta);
            return html;
        }
    }
    auto doctype = lower.find("<!doctype");
    if (doctype != std::string::npos) {
        auto close = lower.find('>', doctype);
        if (close != std::string::npos) {
            html.insert(close + 1, meta);
            return html;
        }
    }
    return meta + html;
}

}  // namespace quorvel::shell
