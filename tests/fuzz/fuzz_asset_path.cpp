// Asset paths: whatever a page requests, only an entry of the table is ever
// served, and its key has no "." or ".." part.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "shell/asset_table.h"

using namespace quorvel::shell;

namespace {

// Builds the table once, on first use, and returns the same object for every input. The key with a
// space gives percent-encoded requests something to reach: "%20" decodes to that space.
const AssetTable& table() {
    // Static because the entries keep raw pointers into these strings; the bytes must stay in
    // place as long as the table is used.
    static const std::vector<std::pair<std::string, std::string>> files = {
        {"/index.html", "<!doctype html><html><head></head><body></body></html>"},
        {"/assets/index-abc.js", "console.log(1)"},
        {"/assets/a b.js", "export const x = 1;"},
        {"/about.html", "<html>about</html>"},
        {"/docs/index.html", "<html>docs</html>"},
        {"/favicon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>"},
    };
    static const AssetTable t = [] {
        std::vector<AssetEntry> entries;
        for (const auto& [key, bytes] : files)
            entries.push_back({key, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), bytes.size(), false});
        return AssetTable(entries);
    }();
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view path = quorvel::fuzz::as_text(data, size);
    auto served = serve_asset(table(), path);
    // Holds for every path, even an empty or unknown one. It also guards the dereference in the
    // next check.
    FUZZ_CHECK(served.has_value(), "nothing served although the table has /index.html");
    FUZZ_CHECK(table().contains(served->key), "a key outside the table was served");
    // The key is derived again from the request, since the served key may be the fallback's.
    // Decoding comes first, so "/a/%2e%2e/b" is tested as "/a/../b".
    const std::string key = asset_key(percent_decode(path));
    FUZZ_CHECK(!key.empty() && key.front() == '/', "a key that is not absolute");
    FUZZ_CHECK(key.find("/../") == std::string::npos && !key.ends_with("/..") && key.find("/./") == std::string::npos,
               "a key with a dot part");
    return 0;
}
