#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel::shell {

// One file of the front end: its absolute key ("/index.html",
// "/assets/index-abc.js") and its bytes, Brotli-compressed when `compressed`.
struct AssetEntry {
    std::string_view key;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t raw_size = 0;
    bool compressed = false;
};

// The table generated at build time from the built front end.
std::vector<AssetEntry> embedded_assets();

// Exact-key lookup; entries are decompressed on each request.
class AssetTable {
public:
    explicit AssetTable(std::vector<AssetEntry> entries);

    bool contains(std::string_view key) const { return index_.count(key) != 0; }
    std::optional<std::string> get(std::string_view key) const;
    std::size_t size() const { return entries_.size(); }
    const std::vector<AssetEntry>& entries() const { return entries_; }

private:
    std::vector<AssetEntry> entries_;
    std::unordered_map<std::string_view, std::size_t> index_;
};

// The table of this executable, built on first use.
const AssetTable& app_assets();

// What one request is answered with.
struct ServedAsset {
    std::string key;    // the table entry actually served
    std::string bytes;  // decompressed
    std::string mime;
};

// Serving rules of the app's scheme: one trailing "/" dropped, percent-
// decoding, "" -> index.html, then the exact key, key + ".html",
// key + "/index.html" and finally "/index.html". "\" separates parts like
// "/", "." parts are dropped and ".." never climbs above the root, so only
// table entries can ever be served. Empty only when "/index.html" is missing.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

// The lookup key for a decoded path: absolute, parts joined by "/".
std::string asset_key(std::string_view path);

// Percent-decoding; malformed escapes stay as they are.
std::string percent_decode(std::string_view s);

// The MIME type for `bytes` requested as `path`: content sniffing first
// (except for ".svg"), then the file extension.
std::string asset_mime(std::string_view path, std::string_view bytes);

// The policy the app's pages run under: only the app's own scheme, plus
// WebAssembly compilation, inline styles, and data:/blob: images and media.
std::string content_security_policy(std::string_view scheme);

// Adds the policy as a <meta http-equiv> element at the start of <head>.
std::string with_content_security_policy(std::string html, std::string_view policy);

}  // namespace quorvel::shell
