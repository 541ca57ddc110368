/*
 * Checks how request paths are turned into bundled files: a path is resolved to a key in an asset
 * table, compressed bytes are unpacked, and a MIME type is chosen from content or extension. The
 * fixture builds a small table by hand, whose entries point into strings that the fixture owns.
 * Separate tests cover the MIME choice and the security policy put into pages, and the last one
 * runs the lookup on the table built into the program.
 */
#include <brotli/encode.h>

#include <gtest/gtest.h>

#include "shell/asset_table.h"

using namespace quorvel::shell;

namespace {

struct Fixture : ::testing::Test {
    // Plain and compressed entries side by side.
    std::vector<std::string> storage;
    // Entries hold raw pointers into storage, so they are valid only as long as those strings stay
    // where they are.
    std::vector<AssetEntry> entries;

    // Takes up two strings of storage, key and bytes. An entry records both the stored and the raw
    // size; they are equal for plain bytes, while a compressed entry needs the raw one to tell how
    // long the unpacked result must be.
    void add(std::string key, std::string bytes, bool compress = false) {
        storage.push_back(std::move(key));
        const std::string& k = storage.back();
        if (compress) {
            // The encoder reads the buffer's capacity from n and replaces it with the compressed
            // length, so the string is made large enough first and cut afterwards. Quality is 5,
            // and 22 is the base-2 logarithm of the window size, about 4 MiB.
            std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
            std::size_t n = out.size();
            ASSERT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, bytes.size(),
                                              reinterpret_cast<const uint8_t*>(bytes.data()), &n,
                                              reinterpret_cast<uint8_t*>(out.data())));
            out.resize(n);
            storage.push_back(out);
            const std::string& d = storage.back();
            entries.push_back({k, reinterpret_cast<const unsigned char*>(d.data()), d.size(), bytes.size(), true});
        } else {
            storage.push_back(std::move(bytes));
            const std::string& d = storage.back();
            entries.push_back({k, reinterpret_cast<const unsigned char*>(d.data()), d.size(), d.size(), false});
        }
    }

    Fixture() {
        // The eleven files below use 22 of the 64 places. From the 33rd file on, push_back would
        // reallocate and leave earlier entries pointing at freed memory.
        storage.reserve(64);  // keys and bytes must not move
        add("/index.html", "<!doctype html><html><head><title>Q</title></head><body><div id=\"root\"></div></body></html>",
            true);
        add("/assets/index-abc.js", "console.log(1)", true);
        add("/assets/a b.js", "export const x = 1;");
        add("/assets/index-abc.css", "body{}");
        add("/favicon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>");
        // The length is given because the bytes begin with NUL, which would end a C string at
        // once.
        add("/favicon.ico", std::string("\x00\x00\x01\x00", 4));
        add("/favicon-16.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
        add("/about.html", "<html>about</html>");
        add("/docs/index.html", "<html>docs</html>");
        add("/assets/font.woff2", "wOF2....");
        add("/assets/font.ttf", std::string("\x00\x01\x00\x00\x00\x10", 6));
    }
};

}  // namespace

TEST_F(Fixture, PathResolutionTable) {
    AssetTable table(entries);
    // Percent escapes are decoded, so %2F separates segments, and a bad escape such as %zz leads
    // to the entry page instead of an error. Dot segments are collapsed: /x/../assets/index-abc.js
    // becomes /assets/index-abc.js. A path without an entry of its own may still match with .html
    // or /index.html added, as /about and /docs do, and otherwise gets /index.html.
    struct Case {
        const char* request;
        const char* key;
        const char* mime;
    } cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/dashboard", "/index.html", "text/html"},
        {"/dashboard/", "/index.html", "text/html"},
        {"/chats/view/12", "/index.html", "text/html"},
        {"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
        {"/assets/index-abc.css", "/assets/index-abc.css", "text/css"},
        // A missing script gets the entry page, typed by its content.
        {"/assets/missing.js", "/index.html", "text/html"},
        {"/assets/a%20b.js", "/assets/a b.js", "text/javascript"},
        {"/assets%2Findex-abc.js", "/assets/index-abc.js", "text/javascript"},
        {"/assets/bad%zzescape.js", "/index.html", "text/html"},
        {"/about", "/about.html", "text/html"},
        {"/docs", "/docs/index.html", "text/html"},
        {"/docs/", "/docs/index.html", "text/html"},
        {"/favicon.svg", "/favicon.svg", "image/svg+xml"},
        {"/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon"},
        {"/favicon-16.png", "/favicon-16.png", "image/png"},
        {"/assets/font.woff2", "/assets/font.woff2", "application/font-woff"},
        {"/assets/font.ttf", "/assets/font.ttf", "application/font-sfnt"},
        // Separators and dot segments never leave the table.
        {"/assets\\index-abc.js", "/assets/index-abc.js", "text/javascript"},
        {"/assets/./index-abc.js", "/assets/index-abc.js", "text/javascript"},
        {"/x/../assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
        {"/../../../etc/passwd", "/index.html", "text/html"},
        {"/%2e%2e/%2e%2e/etc/passwd", "/index.html", "text/html"},
        {"/..%5c..%5cwindows", "/index.html", "text/html"},
        {"//assets//index-abc.js", "/assets/index-abc.js", "text/javascript"},
    };
    for (const auto& c : cases) {
        auto served = serve_asset(table, c.request);
        ASSERT_TRUE(served.has_value()) << c.request;
        EXPECT_EQ(served->key, c.key) << c.request;
        EXPECT_EQ(served->mime, c.mime) << c.request;
        // The table's get returns unpacked bytes, so this comparison holds for compressed entries
        // as well.
        EXPECT_EQ(served->bytes, *table.get(c.key)) << c.request;
    }
}

TEST_F(Fixture, WithoutAnEntryPageUnknownPathsFail) {
    // The constructor adds /index.html first, so this removes the page that unknown paths fall
    // back to. Adding another file ahead of it would break this test.
    entries.erase(entries.begin());
    AssetTable table(entries);
    EXPECT_FALSE(serve_asset(table, "/dashboard").has_value());
    EXPECT_TRUE(serve_asset(table, "/favicon.svg").has_value());
}

TEST(AssetMime, ExtensionTableWhenContentIsNotRecognised) {
    struct Case {
        const char* path;
        const char* mime;
    } cases[] = {
        {"a.css", "text/css"},       {"a.less", "text/css"},           {"a.csv", "text/csv"},
        {"a.mjs", "text/javascript"}, {"a.json", "application/json"},  {"a.jsonld", "application/ld+json"},
        {"a.txt", "text/plain"},     {"a.bin", "application/octet-stream"}, {"a.rtf", "application/rtf"},
        {"a.unknown", "text/html"},  {"noextension", "text/html"},
    };
    // The text matches no known content, which leaves the choice to the extension. Without a known
    // extension the answer is text/html.
    for (auto c : cases) EXPECT_EQ(asset_mime(c.path, "plain words"), c.mime) << c.path;
    // Content wins over the extension, except for ".svg".
    EXPECT_EQ(asset_mime("x.js", "<!DOCTYPE html><html>"), "text/html");
    EXPECT_EQ(asset_mime("x.svg", "<html>"), "image/svg+xml");
    EXPECT_EQ(asset_mime("x.wasm", std::string("\0asm\1\0\0\0", 8)), "application/wasm");
}

TEST(ContentSecurityPolicy, OnlyTheAppSchemeWithWasmAndInlineStyles) {
    auto policy = content_security_policy("quorvel");
    EXPECT_NE(policy.find("default-src 'self' quorvel:;"), std::string::npos);
    EXPECT_NE(policy.find("'wasm-unsafe-eval'"), std::string::npos);
    EXPECT_NE(policy.find("style-src 'self' quorvel: 'unsafe-inline'"), std::string::npos);
    // The bare text covers http: and https: sources in one search.
    EXPECT_EQ(policy.find("http"), std::string::npos);
    // The opening quote matters: 'wasm-unsafe-eval' contains unsafe-eval but not with a quote
    // directly before it, so this check does not clash with the one above.
    EXPECT_EQ(policy.find("'unsafe-eval'"), std::string::npos);

    struct Case {
        const char* html;
        const char* expected;
    } cases[] = {
        {"<!doctype html><html><head><title>x</title></head></html>",
         "<!doctype html><html><head><meta http-equiv=\"Content-Security-Policy\" content=\"P\"><title>x</title></head></html>"},
        {"<HTML><HEAD lang=en>x</HEAD></HTML>",
         "<HTML><HEAD lang=en><meta http-equiv=\"Content-Security-Policy\" content=\"P\">x</HEAD></HTML>"},
        {"<!DOCTYPE html><p>no head</p>",
         "<!DOCTYPE html><meta http-equiv=\"Content-Security-Policy\" content=\"P\"><p>no head</p>"},
        {"bare", "<meta http-equiv=\"Content-Security-Policy\" content=\"P\">bare"},
    };
    // The tag goes right after the opening head tag, whatever its letter case or attributes, else
    // after the doctype, else at the very front. A policy in a meta tag does not cover content
    // that precedes it, so it has to come early.
    for (auto c : cases) EXPECT_EQ(with_content_security_policy(c.html, "P"), c.expected);
}

TEST(EmbeddedAssets, TheBuiltTableServesItsEntryPage) {
    const AssetTable& table = app_assets();
    ASSERT_TRUE(table.contains("/index.html"));
    for (const auto& e : table.entries()) {
        auto bytes = table.get(e.key);
        ASSERT_TRUE(bytes.has_value()) << e.key;
        // A compressed entry must unpack to exactly the size recorded for it.
        EXPECT_EQ(bytes->size(), e.raw_size) << e.key;
        EXPECT_EQ(e.key.front(), '/');
    }
    auto served = serve_asset(table, "/dashboard");
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->key, "/index.html");
    // Finding readable markup shows that the page was served unpacked.
    EXPECT_NE(served->bytes.find("id=\"root\""), std::string::npos);
}
